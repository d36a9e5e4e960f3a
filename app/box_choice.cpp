/*
 * Lists the boxes a user can pick, describes each in one line, and gives each a key that
 * identifies it from one listing to the next. It also maps a pick to the target an update opens,
 * and reads a box's version without writing anything. ReadBoxVersion runs the update sequence with
 * ConnectOnly phases. Initializing names the target on every transport. Connected records the
 * version word and serial, then throws StopAfterConnect to end the sequence.
 */
#include "app/box_choice.h"

#include <string_view>

#include "app/messages.h"
#include "app/update_result.h"
#include "image/chunk_list.h"
#include "link/update_sequence.h"
#include "platform/error.h"
#include "platform/printable_text.h"
#include "transport/driver_table.h"

namespace brenvale {

namespace {

// Ends the sequence once the box has told its version.
struct StopAfterConnect {};

// The update sequence's phases for a look at the box: choose it before the open, note what it
// reports at the connect, and end there, before the loader.
class ConnectOnly : public IUpdatePhases {
 public:
  ConnectOnly(const BoxTarget& target, BoxReading& reading) : m_target(target), m_reading(reading) {}

  void Initializing() override { ChooseTargetBox(m_target); }
  void Connected(std::uint32_t versionWord) override {
    m_reading.versionWord = versionWord;
    m_reading.serial = OpenedSerial();
    // Throwing leaves the sequence at once, before the loader runs; ReadBoxVersion catches it as
    // the only way a reading succeeds.
    throw StopAfterConnect{};
  }

 private:
  static std::string OpenedSerial() {
    try {
      return DrvGetSerial();
    } catch (const CError&) {
      return {};
    }
  }

  const BoxTarget& m_target;
  BoxReading& m_reading;
};

}  // namespace

bool IsNetworkTransport(const TransportRow& row) { return std::string_view(row.name) == "tcp"; }

BoxListEntry NetworkBoxEntry(const std::string& host) {
  for (const TransportRow& row : kTransports) {
    if (IsNetworkTransport(row)) return {row.name, "", host, BoxState::kPresent, host};
  }
  // Every field keeps its default when no row is the network transport.
  return {};
}

BoxList ListChoosableBoxes(const std::string& networkHost) {
  ListScope scope;
  scope.probe = false;
  BoxList list;
  for (const TransportRow& row : kTransports) {
    if (!IsNetworkTransport(row)) {
      row.listBoxes(scope, list);
    } else if (!networkHost.empty()) {
      list.boxes.push_back(NetworkBoxEntry(networkHost));
    }
  }
  return list;
}

std::string DescribeBox(const BoxListEntry& box) {
  const TransportRow* row = FindTransport(box.transport);
  std::string name;
  // The name prefers the serial, then a choice that differs from the description, then the
  // description (or the choice when the description is empty). For example, no serial, choice
  // "1-2.3" and description "box" give "port 1-2.3" before the transport part.
  if (!box.serial.empty()) {
    name = PrintableText(box.serial);
  } else if (!box.choice.empty() && box.choice != box.description) {
    name = "port " + PrintableText(box.choice);  // a bulk-USB box at a known USB port
  } else {
    name = PrintableText(box.description.empty() ? box.choice : box.description);
  }
  const bool network = row != nullptr && IsNetworkTransport(*row);
  return name + " (" + (network ? "network" : "USB") + ", " +
         (row != nullptr ? std::string(row->title) : PrintableText(box.transport)) + ")";
}

std::string BoxKey(const BoxListEntry& box) {
  // The newline separates transport and name; an empty choice falls back to the description.
  return box.transport + '\n' + (box.choice.empty() ? box.description : box.choice);
}

BoxTarget TargetOf(const BoxList& list, std::size_t index) {
  const BoxListEntry& box = list.boxes.at(index);
  const TransportRow* row = FindTransport(box.transport);
  // Only a lone box on the default row keeps the default, empty-named target.
  if (list.boxes.size() == 1 && row == BoxTarget{}.transport) return {};
  return {row, box.choice};
}

void ChooseTargetBox(const BoxTarget& target) {
  for (const TransportRow& row : kTransports) {
    const bool chosen = &row == target.transport;
    // Every row is called, the unchosen ones with an empty name; only the chosen row's non-empty
    // answer raises.
    if (!row.chooseBox(chosen ? target.box : std::string()).empty() && chosen) {
      throw CError(eNetConnect);  // a network name that does not resolve reaches no box
    }
  }
}

BoxReading ReadBoxVersion(const BoxTarget& target) {
  BoxReading reading;
  ConnectOnly phases(target, reading);
  CProgramChunk noImage;
  try {
    RunUpdateSequence(noImage, nullptr, phases, target.transport->select);
  } catch (const StopAfterConnect&) {
    reading.read = true;
  } catch (const CError& error) {
    // Either kind of failure leaves read false and carries the string id and cause for the
    // confirmation.
    reading.stringId = ErrorToStringId(error);
    reading.cause = DescribeCause(error);
  } catch (const CStepError& error) {
    reading.stringId = ErrorToStringId(error);
    reading.cause = DescribeStepError(error);
  }
  return reading;
}

}  // namespace brenvale
