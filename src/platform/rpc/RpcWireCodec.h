// Conversion between parameter values and their wire messages, with the checks both sides make.
// Internal to the remote-call platform. Any thread.
#pragma once

#include "RpcParams.h"
#include "RpcValue.h"
#include "rpc.pb.h"

#include <google/protobuf/repeated_field.h>

namespace nuv::rpc {

using TWireParams = google::protobuf::RepeatedPtrField<nuv::wire::Param>;

void ValueToWire(const TRpcValue& aValue, nuv::wire::Value& aOut);
// Raises ERpcError (InvalidCall) for an int16 out of range.
TRpcValue ValueFromWire(const nuv::wire::Value& aValue, const QString& aName);

// Writes the parameters of aParams in the direction(s) asked into aOut, in list order.
void ParamsToWire(const TRpcParams& aParams, bool aInputs, TWireParams& aOut);

// Server side: stores the request's parameters as the inputs of aParams. Refuses, naming the parameter
// and the method, an unknown or repeated name, a missing input and a value of the wrong kind.
void BindInputs(const TWireParams& aWire, TRpcParams& aParams);

// Client side: stores a reply's "ReturnParameter" and out-parameters into aParams. Refuses a name the
// method does not have and a value of the wrong kind; a result missing from the reply stays null.
void BindResults(const TWireParams& aWire, TRpcParams& aParams);

}  // namespace nuv::rpc
