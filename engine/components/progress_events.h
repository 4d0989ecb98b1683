#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/cursor/data_loss_cause.h"

namespace norvex {

class TNORVEXBaseObject;

// The handler types through which long operations of the components report. The sender is the component
// that runs the operation; texts are UTF-8.

// A step of a multi-step operation (verify, repair, upgrade, backup, restore) and its percentage.
using TSteppedProgressEvent =
    std::function<void(TNORVEXBaseObject* sender, const std::string& step, uint16_t percentDone)>;
// One line of an operation's log.
using TLogEvent = std::function<void(TNORVEXBaseObject* sender, const std::string& logMessage)>;
// The percentage done of a single-step operation.
using TProgressEvent = std::function<void(TNORVEXBaseObject* sender, uint16_t percentDone)>;
// A record or value that a restructure cannot keep. continueWork comes in True: False abandons the
// operation and leaves the table as it was. stopAsking True keeps the engine from asking again for the rest
// of the operation (it goes on dropping what it cannot keep).
using TDataLostEvent = std::function<void(TNORVEXBaseObject* sender, TDataLossCause cause,
                                          const std::string& contextInfo, bool& continueWork, bool& stopAsking)>;

}  // namespace norvex
