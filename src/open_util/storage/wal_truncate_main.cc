// Offline repair of a WAL file whose replay stopped at damaged data: ends
// the file's data at the offset that the recovery warning named. The records
// after that offset are lost, which the tool logs; recovery then needs
// --write_ahead_log_ignore_lost_records_during_recovery if later episodes
// link to the lost records.
#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/storage/WAL_filesystem.h"

DEFINE_string(wal_file, "", "The WAL file to end (a wal_delta_N or wal_checkpoint_N).");
DEFINE_int64(offset, -1, "Where its data ends: the offset of the damaged frame.");

int main(int argc, char** argv) {
  gflags::SetUsageMessage("wal_truncate --wal_file=PATH --offset=N");
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  google::InitGoogleLogging(argv[0]);
  FLAGS_logtostderr = true;
  if (FLAGS_wal_file.empty() || FLAGS_offset < 0) {
    gflags::ShowUsageWithFlags(argv[0]);
    return 2;
  }
  return velantra::storage::WALFilesystem::TruncateFileAt(FLAGS_wal_file, FLAGS_offset) ? 0 : 1;
}
