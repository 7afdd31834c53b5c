/*
 * Creates the shared ProgramInfo once, even when threads race.
 */
#include "open_util/base/program_info.h"

namespace velantra {

ProgramInfo* ProgramInfo::GetInstance() {
  static ProgramInfo* const instance = new ProgramInfo();
  return instance;
}

}  // namespace velantra
