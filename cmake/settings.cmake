# Build settings: the shipped values are the defaults. Test and demo presets override the TCP
# endpoint so that nothing but loopback is ever reached from them.
set(BRENVALE_KEY_TEXT "Brenvale-Corv-SH20" CACHE STRING "Descrambler key text (18 characters)")
set(BRENVALE_PAD_TABLE "0x5A,0xC3,0x1E,0x77,0x90,0x2B,0xE4,0x68,0x0D,0xB1,0x46,0x9F"
    CACHE STRING "Descrambler pad table (12 bytes, comma separated)")
set(BRENVALE_BOX_VID "0x0403" CACHE STRING "USB vendor ID of the box's FTDI chip")
set(BRENVALE_BOX_PID "0xC7D0" CACHE STRING "USB product ID of the box's FTDI chip")
set(BRENVALE_WINUSB_VID "0x0403" CACHE STRING "USB vendor ID of the box on its generic bulk interface")
set(BRENVALE_WINUSB_PID "0xC7D1" CACHE STRING "USB product ID of the box on its generic bulk interface")
set(BRENVALE_WINUSB_INTERFACE "0" CACHE STRING "USB interface number of the box's bulk interface")
set(BRENVALE_TCP_DEFAULT_HOST "192.168.0.100" CACHE STRING "Default network address of the box")
set(BRENVALE_TCP_DEFAULT_PORT "50000" CACHE STRING "Default TCP port of the box")

string(LENGTH "${BRENVALE_KEY_TEXT}" _key_length)
if(NOT _key_length EQUAL 18)
  message(FATAL_ERROR "BRENVALE_KEY_TEXT must be 18 characters, got ${_key_length}")
endif()
string(REPLACE "," ";" _pad_list "${BRENVALE_PAD_TABLE}")
list(LENGTH _pad_list _pad_length)
if(NOT _pad_length EQUAL 12)
  message(FATAL_ERROR "BRENVALE_PAD_TABLE must hold 12 bytes, got ${_pad_length}")
endif()

# "0xC7D0" -> "c7d0" (LOWER) or "C7D0" (UPPER): a USB ID as four hex digits, lower case as
# udev compares attribute texts, upper case as a device's modalias spells it.
function(brenvale_usb_id_hex value letter_case out)
  math(EXPR number "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${number}" 2 -1 digits)
  string(TO${letter_case} "${digits}" digits)
  string(LENGTH "${digits}" length)
  while(length LESS 4)
    string(PREPEND digits "0")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${out} "${digits}" PARENT_SCOPE)
endfunction()
