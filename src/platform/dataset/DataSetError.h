// Errors of the in-memory dataset layer: misuse of a dataset, bad conversions, malformed packets.
// Any thread.
#pragma once

#include "util/NuvException.h"

namespace nuv::dataset {

// A dataset operation that cannot be done (wrong state, unknown field, required field empty,
// a value that does not fit its field).
class EDataSetError : public ENuvException {
  public:
    using ENuvException::ENuvException;
    const char* ClassName() const override { return "EDataSetError"; }
};

// A data packet (binary or XML) that is truncated, corrupted or otherwise not acceptable.
class EPacketError : public EDataSetError {
  public:
    using EDataSetError::EDataSetError;
    const char* ClassName() const override { return "EPacketError"; }
};

}  // namespace nuv::dataset
