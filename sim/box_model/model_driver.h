// A driver over an in-process BoxModel, for tests and benchmarks that run the link without any
// transport underneath:
//   brenvale::sim::BoxModel box;
//   brenvale::sim::AttachModel(&box);
//   g_driverTable = brenvale::sim::ModelDriverTable();
// The driver keeps one process-wide "open" flag and a pointer to the attached model (the model
// stays the caller's). Like every driver it is not thread-safe.
//
//   DrvOpen            throws CError(eBoxNotFound) when no model is attached; otherwise marks the
//                      device open and powers the box up (BoxModel::PowerUp), unless already open
//   DrvClose           marks it closed
//   DrvGetSerial       kModelSerial
//   DrvWrite           BoxModel::HostWrite; its count (0 once the link is cut, 0 when not open)
//   DrvReadAvailable   BoxModel::TakeReply (0 when not open)
//   DrvRead,
//   DrvReadTimeout     polls TakeReply until exactly length bytes are stored, else throws
//                      CError(eTimeout) once its Deadline of timeoutMs expires
//   DrvPurge           drops the replies the host has not taken
//   DrvProgramIdentity does nothing
#pragma once

#include "sim/box_model/box_model.h"
#include "transport/driver_table.h"

namespace brenvale::sim {

inline constexpr const char* kModelSerial = "BVMODEL1";

const DriverTable& ModelDriverTable();

// The model the driver talks to; nullptr detaches it (and closes the driver).
void AttachModel(BoxModel* model);
BoxModel* AttachedModel();

}  // namespace brenvale::sim
