// A firmware file as it stands, without the checksum test, for tests and
// fuzz targets that send what the verification would refuse. The product
// has no way to do this: the reflash takes only what a check passed.
#pragma once

#include "detect/Detection.h"
#include "firmware/CheckedFirmware.h"
#include "reflash/Reflasher.h"

#include <QString>

namespace zudezir::testing {

// What the transfer needs to send the file at path as it is now: its size,
// where its records start (after a .fir file's ten header items), how many
// records it has, and its block digests. A file that cannot be read, or a
// .fir header that ends early, gives a check of nothing under that path:
// the reflash then fails on it as on a file that changed.
firmware::CheckedFirmware takeAsItStands(const QString &path);

// The reflash with the file at path as it stands when the procedure starts.
reflash::Outcome writeUncheckedFirmware(reflash::Reflasher &reflasher,
                                        const detect::Detection &detection, const QString &path);

// A printer on `port` as the detection leaves it: found at `speed` with
// hardware flow control, or waiting in its BIOS monitor (57600, none).
detect::Detection detectionAt(int port, int speed, bool biosMonitor = false,
                              const QString &device = {});

} // namespace zudezir::testing
