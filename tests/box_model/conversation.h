// The host side of an update, as plain bytes, for driving a BoxModel without any link code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/box_model/box_model.h"

namespace brenvale::sim::test {

using Bytes = std::vector<std::uint8_t>;

inline const Bytes kConnectSequence{0xE1, 0xE2, 0x00, 0x00, 0x00, 0x00, 0x15, 0xCF, 0x25, 0xC0};
inline const Bytes kFill{0x55, 0x55, 0x55, 0xAA, 0xAA, 0xAA, 0xAA};
inline const Bytes kAckReply{0x06};

// Writes bytes to the box and takes everything it answered.
inline Bytes Exchange(BoxModel& box, const Bytes& sent) {
  box.HostWrite(sent.data(), sent.size());
  Bytes reply(box.ReplyAvailable());
  reply.resize(box.TakeReply(reply.data(), reply.size()));
  return reply;
}

inline Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// A loader of 1920 bytes holding every byte value, control bytes and command letters included.
inline Bytes Loader() {
  Bytes loader(1920);
  for (std::size_t i = 0; i < loader.size(); ++i) loader[i] = static_cast<std::uint8_t>(i * 7);
  return loader;
}

using Pages = std::map<std::uint32_t, Bytes>;  // page address -> 128 bytes

// Pages with distinct content; the page at 0x2000 carries the tag and version 2.0.0.1.
inline Pages SampleImage() {
  Pages pages;
  for (std::uint32_t address : {0x0000u, 0x2000u, 0x2080u, 0x15F80u}) {
    Bytes page(128);
    for (std::size_t i = 0; i < page.size(); ++i) {
      page[i] = static_cast<std::uint8_t>(address / 128 + i * 3);
    }
    pages[address] = page;
  }
  const Bytes tag{0x4C, 0x4B, 0x20, 0x01};
  std::copy(tag.begin(), tag.end(), pages[0x2000].begin() + 4);
  return pages;
}

inline std::uint8_t Checksum(const Pages& pages) {
  std::uint32_t sum = 0;
  for (const auto& [address, page] : pages) {
    for (const std::uint8_t b : page) sum += b;
  }
  return static_cast<std::uint8_t>(~sum);
}

struct Step {
  std::string label;  // the flash command letter, or a name for control steps
  Bytes sent;
};

// A whole update: resync, connect, loader, erase of blocks 0 and 2 to 11, the pages (an 'A'
// only where a page does not follow the one before), checksum, end, resync and version query.
inline std::vector<Step> UpdateSteps(const Pages& pages, const Bytes& loader = Loader()) {
  std::vector<Step> steps{{"resync", {0xCC, 0xFE}},
                          {"connect", kConnectSequence},
                          {"loader", Cat({0xE9, 0x07, 0x80}, loader)},
                          {"R", {'R'}}};
  const Bytes eraseList{0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  for (const std::uint8_t block : eraseList) steps.push_back({"B", {'B', block}});
  steps.push_back({"X", {'X'}});
  steps.push_back({"W", {'W'}});
  std::uint32_t next = 0xFFFFFFFF;
  for (const auto& [address, page] : pages) {
    if (address != next) steps.push_back({"A", Cat({'A'}, Be32(address))});
    steps.push_back({"D", Cat({'D'}, page)});
    next = address + 128;
  }
  steps.push_back({"S", {'S', Checksum(pages)}});
  steps.push_back({"E", {'E'}});
  steps.push_back({"resync", {0xCC, 0xFE}});
  steps.push_back({"version", {0xC0}});
  return steps;
}

inline std::vector<Bytes> RunSteps(BoxModel& box, const std::vector<Step>& steps) {
  std::vector<Bytes> replies;
  for (const Step& step : steps) replies.push_back(Exchange(box, step.sent));
  return replies;
}

// What a healthy box answers to each step of UpdateSteps, for a box at version 1.0.0.0.
inline Bytes HealthyReply(const Step& step, std::uint16_t versionAfter = 0x2001) {
  if (step.label == "resync") return {0x80};
  if (step.label == "connect") return {0x4C, 0x4B, 0x10, 0x00};
  if (step.label == "loader") return {};
  if (step.label == "version") {
    return {0x4C, 0x4B, static_cast<std::uint8_t>(versionAfter >> 8),
            static_cast<std::uint8_t>(versionAfter)};
  }
  return kAckReply;
}

}  // namespace brenvale::sim::test
