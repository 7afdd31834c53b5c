/*
 * Defines the two flags that the header's templates read, and instantiates IDSetLocker for six id
 * types, matching the extern template declarations there so that other files can link against this
 * one copy.
 */
#include "open_util/thread/id_set_locker.h"

DEFINE_bool(id_set_locker_enable_progress_cb, true,
            "Whether to enable the progress callback feature in IDSetLocker.");
DEFINE_int64(id_set_locker_shared_lock_queue_look_ahead_limit, 0,
             "Flag to limit the amount of work performed when looking ahead in the "
             "shared lock queue. No limit enforced when 0.");

namespace velantra::thread {

template class IDSetLocker<int>;
template class IDSetLocker<long>;
template class IDSetLocker<unsigned long>;
template class IDSetLocker<__int128>;
template class IDSetLocker<std::string>;
template class IDSetLocker<std::type_index>;

}  // namespace velantra::thread
