// The scripted client library: every answer comes from a script, and every
// call is written to a log, one line each, in the order made.
//
// Script lines (texts in hex, "-" for an absent text):
//   init N            OVwDbInit's result (default 0)
//   error N           OVwError's code (default 0)
//   errormsg HEX|-    OVwErrorMsg's text (default "no message")
//   fieldid HEX|- N   the id of a field name, "-" for the empty one
//                     (default 4294967295)
//   list -            OVwDbListObjectsByFieldValue gives null
//   list COUNT ID...  a list with that count and those ids (default 0);
//                     ids past the last given one are 0
//   name ID HEX|-     the selection name of an id (default absent)
//   status ID N       the status number of an id (default 0)
//   statusname ID HEX|-  the status name of an id (default absent)
//   freelist N        OVwDbFreeObjectIdList's result (default 0)
//   done N            OVwDone's result (default 0)
//   heap fail         every malloc of the system's code gives null
//
// The process reads its script from the file NODETRAWL_DOUBLE_SCRIPT and
// appends its log to NODETRAWL_DOUBLE_LOG.
#ifndef NODETRAWL_TESTS_DOUBLE_SCRIPT_H
#define NODETRAWL_TESTS_DOUBLE_SCRIPT_H

#include <string>
#include <vector>

namespace ovwdouble {

// For tests that run the system's code inside their own process: recording
// starts with useScript and ends with takeLog.  endRun then gives back what
// the end of a process would: the system's heap blocks, the names it still
// holds, and the texts and list the double handed over.  useScript starts
// with it.
void useScript(const std::string &script);
std::vector<std::string> takeLog();
void endRun();

std::string hex(const std::string &bytes);

} // namespace ovwdouble

#endif
