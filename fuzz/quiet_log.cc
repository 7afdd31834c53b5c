// Linked into every fuzz target. The targets feed damaged input on purpose;
// the warnings it causes would only slow the run and fill the disk (hundreds
// of megabytes in ten minutes). Fatal messages still show.
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/stubs/logging.h>

namespace {

const bool kQuiet = [] {
  FLAGS_minloglevel = google::GLOG_FATAL;
  google::protobuf::SetLogHandler(nullptr);
  return true;
}();

}  // namespace
