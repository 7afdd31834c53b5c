// Crash-safe replacement of a whole file: the data goes to a temporary file
// in the same directory, which is synced and then renamed over the target,
// so a reader sees either the old or the new content, never a torn one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include <memory>

namespace velantra::net {
class HttpRpc;
}  // namespace velantra::net

namespace velantra::misc {

// Returns false (logged at ERROR with the system error) when any step fails;
// the target is then unchanged and the temporary file removed.
bool WriteFileAtomically(const std::string& path, std::string_view data,
                         mode_t mode);

// Directory of diagnostic dumps: $TEST_OUTPUT_DIR when set, else log_dir;
// empty when neither is configured.
std::string DumpDirectory();

// Writes one dump file (owner-only, crash-safe) into dir, logging its start
// and end. Dumps carry stacks, traces and variables: mode 0600.
bool WriteDumpFile(const std::string& dir, const std::string& file_name,
                   std::string_view body);

// Makes rpc's response go into file_name in the dump directory instead of
// onto a connection. The response must be 200 with a body (fatal with
// no_body_msg otherwise); without a dump directory no_dir_msg is logged.
void InstallDumpWriter(const std::shared_ptr<net::HttpRpc>& rpc,
                       std::string file_name, const char* no_body_msg,
                       const char* no_dir_msg);

}  // namespace velantra::misc
