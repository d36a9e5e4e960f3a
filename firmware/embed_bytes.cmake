# Turns a binary file into a C++ source that defines its bytes and their count.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed_bytes.cmake
# Defines brenvale::firmware::embedded::<SYMBOL> and <SYMBOL>Size.
file(READ "${INPUT}" hex HEX)
file(SIZE "${INPUT}" size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp" "// Generated from ${name} at build time; do not edit.
#include <cstddef>
#include <cstdint>

namespace brenvale::firmware::embedded {

extern const std::uint8_t ${SYMBOL}[];
extern const std::size_t ${SYMBOL}Size;
const std::uint8_t ${SYMBOL}[] = {
    ${bytes}};
const std::size_t ${SYMBOL}Size = ${size};

}  // namespace brenvale::firmware::embedded
")
# Only a changed source is rewritten, so an unchanged image does not recompile the library.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
