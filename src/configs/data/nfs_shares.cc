// Moving NFS shares and cloud disks between nodes, and share fencing.
//
// Every disk a move would touch is checked before the first edit, so a
// refused move leaves the record as it was.
#include <algorithm>
#include <sstream>

#include <glog/logging.h>

#include "configs/data/cluster_config.h"

namespace velantra::configs::data {
namespace {

using Disk = ClusterConfigProto::Disk;
using DiskList = google::protobuf::RepeatedPtrField<Disk>;
constexpr int32_t kNfs = 1;

bool IsNfs(const Disk& d) { return d.access_method().mount_protocol() == kNfs; }

// Gives the ids in the form "[1 2 3]", and "[]" for an empty list.
std::string Bracketed(const google::protobuf::RepeatedField<int64_t>& ids) {
  std::ostringstream out;
  out << "[";
  for (int i = 0; i < ids.size(); ++i) out << (i ? " " : "") << ids[i];
  out << "]";
  return out.str();
}

// Adding a node twice leaves one entry, so repeated moves off the same node do not grow the list.
// mutable_access_method() creates the access method if the disk has none.
void AddPending(Disk* d, int64_t node) {
  auto* pending = d->mutable_access_method()->mutable_pending_unmount_nodes();
  if (std::find(pending->begin(), pending->end(), node) == pending->end()) pending->Add(node);
}

// With fencing, the node a share leaves still has to unmount it.
void LeaveNode(Disk* d, int64_t node_id, bool fencing) {
  // node_id is the node being left, so it is passed in rather than read from the disk, whose
  // current node has already been changed by the callers.
  if (fencing) {
    LOG(INFO) << "Adding node " << node_id << " to the pending unmount nodes list of NFS share with disk ID " << d->id();
    AddPending(d, node_id);
  }
  LOG(INFO) << "Moving the NFS share with disk ID " << d->id() << " from Disk Vec to Migratable Disk Vec.";
}

// The share's new node among `candidates`, or -1.
int64_t Target(const Disk& d, bool fencing, const std::vector<int64_t>& candidates, int k) {
  // A share that some node still has to unmount stays where it is while fencing is on. Once its
  // pending list is emptied, by FenceOffPendingUnmountNodes for example, it can be moved again.
  if (fencing && d.access_method().pending_unmount_nodes_size() > 0) return -1;
  // Shares with fenced off nodes all go to the last candidate and take no part in the rotation.
  if (fencing && d.access_method().fenced_off_nodes_size() > 0) return candidates.back();
  // Rotates through the candidates: with [2 3], k = 0, 1, 2 gives nodes 2, 3, 2. The list must not
  // be empty, or the remainder would divide by zero.
  return candidates[k % candidates.size()];
}

// Copies the ids to keep and swaps them in, so every occurrence goes and the order of the rest is
// kept: removing 3 from [3 5 3] leaves [5].
void RemoveAll(google::protobuf::RepeatedField<int64_t>* list, int64_t node, const char* what, int64_t disk_id) {
  google::protobuf::RepeatedField<int64_t> kept;
  for (int64_t n : *list) {
    if (n == node) {
      LOG(INFO) << "Remove node " << node << " from " << what << " of disk " << disk_id;
    } else {
      kept.Add(n);
    }
  }
  list->Swap(&kept);
}

}  // namespace

// Keyed by disk id, with id 0 left out. The migratable disks are read second, so their entry wins
// when an id is in both lists. The values point at the entries themselves; fetch the map again
// after a migration, since that replaces both lists.
std::map<int64_t, Disk*> ClusterConfig::GetAllNfsSharesMap() const {
  std::map<int64_t, Disk*> out;
  for (DisksConfig* view : {disks_.get(), migratable_disks_.get()}) {
    if (view == nullptr) continue;
    for (int i = 0; i < view->size(); ++i) {
      Disk* d = view->mutable_at(i);
      if (IsNfs(*d) && d->id() != 0) out[d->id()] = d;
    }
  }
  return out;
}

// Goes by current_node_id, so a share already moved to this node counts here, even if last_node_id
// names another.
std::map<int64_t, Disk*> ClusterConfig::GetNodeNfsSharesMap(int64_t node_id) const {
  std::map<int64_t, Disk*> out;
  for (auto [id, d] : GetAllNfsSharesMap()) {
    if (d->current_node_id() == node_id) out[id] = d;
  }
  return out;
}

// Works in three stages: pick the candidate nodes, decide for each disk whether it moves, then
// build both lists anew and swap them in. Shares from the disk list end up in the migratable list,
// while those already there only get a new current node. Returns the number of shares moved; a
// share held back by Target is logged and not counted, and is no error.
std::pair<int, utils::Err> ClusterConfig::MigrateNfsSharesAwayFromNode(int64_t node_id) {
  RequireRecord("Config proto is nil");
  const std::vector<int64_t> active = GetNodeIds(false, false);
  if (active.size() < 2) {
    LOG(ERROR) << "Not enough active nodes to migrate NFS shares.";
    return {0, utils::Err("Not enough active nodes to migrate NFS shares.")};
  }
  std::vector<int64_t> candidates;
  for (int64_t id : active) {
    // node_id need not be active itself; if it is not, every active node is a candidate.
    if (id != node_id) candidates.push_back(id);
  }
  if (candidates.empty()) {
    LOG(ERROR) << "Destination node not found to migrate NFS shares.";
    return {0, utils::Err("Destination node not found to migrate NFS shares.")};
  }
  // Which disks move, decided (and every tier checked) before any edit.
  const auto movable = [&](const Disk& d) -> std::pair<bool, utils::Err> {
    if (d.current_node_id() != node_id) return {false, {}};
    // Runs before the NFS test, so an error for any disk on this node refuses the whole move, even
    // when that disk is not an NFS share.
    auto [auto_migratable, err] = IsDiskAutoMigratable(d);
    if (err) return {false, err};
    return {auto_migratable && IsNfs(d), {}};
  };
  // One flag per entry, in list order. The loops below use the same indexes, so neither list may
  // change until the swap at the end.
  std::vector<bool> move_migratable, move_disk;
  for (const Disk& d : migratable_disks_->entries()) {
    auto [m, err] = movable(d);
    if (err) return {0, err};
    move_migratable.push_back(m);
  }
  for (const Disk& d : disks_->entries()) {
    auto [m, err] = movable(d);
    if (err) return {0, err};
    move_disk.push_back(m);
  }
  std::ostringstream list;
  for (size_t i = 0; i < candidates.size(); ++i) list << (i ? " " : "") << candidates[i];
  LOG(INFO) << "Migrating NFS shares away from node " << node_id << " to other active nodes [" << list.str() << "]";
  const bool fencing = proto_->disaggregated_storage_fencing_enabled();
  int moved = 0;

  DiskList new_migratable;
  int k = 0;
  for (int i = 0; i < migratable_disks_->size(); ++i) {
    Disk d = migratable_disks_->at(i);
    if (move_migratable[i]) {
      // k advances even when Target gives -1, so a share that is held back still uses up its turn:
      // with [2 3] and the second of three shares held back, the first and the third both go to
      // node 2.
      const int64_t dst = Target(d, fencing, candidates, k++);
      if (dst < 0) {
        LOG(INFO) << "Not able to find a new destination node to replace current desitnation node in order to "
                     "migrate the NFS share "
                  << d.location() << " with disk ID " << d.id() << " away from node " << node_id;
      } else {
        LOG(INFO) << "Updating the migration destination of the NFS share " << d.location() << " with disk ID "
                  << d.id() << " on original node " << d.last_node_id() << " from destination node " << node_id
                  << " to new destination node " << dst;
        // last_node_id is left alone: the share was moved earlier, and the field keeps naming the
        // node it had before that.
        d.set_current_node_id(dst);
        LeaveNode(&d, node_id, fencing);
        ++moved;
      }
    }
    *new_migratable.Add() = std::move(d);
  }
  DiskList new_disks;
  // The rotation starts over for the second list, so its first share is again offered the first
  // candidate.
  k = 0;
  for (int i = 0; i < disks_->size(); ++i) {
    Disk d = disks_->at(i);
    // Here -1 stands both for a disk that is not to move and for a share without a target; the
    // check below logs only the latter. k advances just for the disks that are to move.
    const int64_t dst = move_disk[i] ? Target(d, fencing, candidates, k++) : -1;
    if (move_disk[i] && dst < 0) {
      LOG(INFO) << "Not able to find a destination node for the NFS share " << d.location() << " with disk ID "
                << d.id() << " to migrate away from node " << node_id;
    }
    if (dst < 0) {
      *new_disks.Add() = std::move(d);
      continue;
    }
    LOG(INFO) << "Migrating the NFS share " << d.location() << " with disk ID " << d.id() << " from node " << node_id
              << " to " << dst;
    d.set_current_node_id(dst);
    // This is the share's first move out of the disk list, so the node being left is recorded as
    // its last node.
    d.set_last_node_id(node_id);
    LeaveNode(&d, node_id, fencing);
    *new_migratable.Add() = std::move(d);
    ++moved;
  }
  // Both lists are complete by now, so no disk is dropped or held twice: each went to exactly one
  // of the two new lists.
  proto_->mutable_disk_vec()->Swap(&new_disks);
  proto_->mutable_migratable_disk_vec()->Swap(&new_migratable);
  UpdateDisks(disks_.get());
  UpdateMigratableDisks(migratable_disks_.get());
  return {moved, {}};
}

// Moves one share, matched by id, to a node chosen by the caller. All refusals come before the
// first edit. Entries with that id in the migratable list are retargeted there, and matching ones
// in the disk list are moved over.
utils::Err ClusterConfig::MigrateNfsShare(const Disk& share, int64_t dst_node_id) {
  RequireRecord("Config proto is nil");
  const auto refuse = [](const std::string& text) {
    LOG(ERROR) << text;
    return utils::Err(text);
  };
  if (dst_node_id == share.current_node_id()) {
    return refuse("Destination node ID " + std::to_string(dst_node_id) +
                  " is the same as the current node ID of the NFS share.");
  }
  const std::vector<int64_t> active = GetNodeIds(false, false);
  if (std::find(active.begin(), active.end(), dst_node_id) == active.end()) {
    return refuse("Invalid node ID " + std::to_string(dst_node_id) + " as NFS Share migration destination node.");
  }
  const bool fencing = proto_->disaggregated_storage_fencing_enabled();
  const auto& pending = share.access_method().pending_unmount_nodes();
  // With fencing, a node that still has to unmount the share cannot receive it. Without fencing
  // the pending list is not looked at.
  if (fencing && std::find(pending.begin(), pending.end(), dst_node_id) != pending.end()) {
    return refuse("Requested migration destination node " + std::to_string(dst_node_id) +
                  " is in the pending unmount nodes list of the NFS share.");
  }
  std::vector<bool> move_disk;
  for (const Disk& d : disks_->entries()) {
    bool m = false;
    // An entry already on the destination is neither checked nor moved. An entry that is not
    // auto-migratable also stays, without an error.
    if (d.id() == share.id() && d.current_node_id() != dst_node_id) {
      auto [auto_migratable, err] = IsDiskAutoMigratable(d);
      if (err) return err;
      m = auto_migratable;
    }
    move_disk.push_back(m);
  }
  // The source is passed in because the disk already names its new node by the time this runs.
  // Without fencing nothing is recorded.
  const auto retarget = [&](Disk* d, int64_t src) {
    if (!fencing) return;
    LOG(INFO) << "Adding node " << src << " to the pending unmount nodes list of NFS share with disk ID " << d->id();
    AddPending(d, src);
    LOG(INFO) << "Updated pending unmount nodes list: " << Bracketed(d->access_method().pending_unmount_nodes());
  };
  DiskList new_migratable;
  for (const Disk& entry : migratable_disks_->entries()) {
    // Edits a copy. `share` may itself be an entry of these lists, and its id is still compared on
    // later turns, so the originals stay untouched until the swap.
    Disk d = entry;
    if (d.id() == share.id()) {
      const int64_t src = d.current_node_id();
      d.set_current_node_id(dst_node_id);
      LOG(INFO) << "Updating the migrate destination of NFS share with disk ID " << d.id() << " from node " << src
                << " to " << dst_node_id;
      retarget(&d, src);
    }
    *new_migratable.Add() = std::move(d);
  }
  DiskList new_disks;
  for (int i = 0; i < disks_->size(); ++i) {
    Disk d = disks_->at(i);
    if (!move_disk[i]) {
      *new_disks.Add() = std::move(d);
      continue;
    }
    // Read before the next line overwrites it; it is needed for last_node_id and for the pending
    // list.
    const int64_t src = d.current_node_id();
    d.set_current_node_id(dst_node_id);
    d.set_last_node_id(src);
    LOG(INFO) << "Migrating the NFS share with disk ID " << d.id() << " from node " << src << " to " << dst_node_id;
    retarget(&d, src);
    LOG(INFO) << "Moving the NFS share with disk ID " << d.id() << " from Disk Vec to Migratable Disk Vec.";
    *new_migratable.Add() = std::move(d);
  }
  proto_->mutable_disk_vec()->Swap(&new_disks);
  proto_->mutable_migratable_disk_vec()->Swap(&new_migratable);
  UpdateDisks(disks_.get());
  UpdateMigratableDisks(migratable_disks_.get());
  return {};
}

// Turns nodes that were still to unmount the disk into fenced off ones. With pending [2 3] and
// fenced [3], the result is fenced [3 2] and an empty pending list. Only migratable disks are
// searched, and without a record or with fencing disabled nothing happens.
void ClusterConfig::FenceOffPendingUnmountNodes(int64_t disk_id) {
  if (proto_ == nullptr || !proto_->disaggregated_storage_fencing_enabled()) return;
  for (int i = 0; i < migratable_disks_->size(); ++i) {
    Disk* d = migratable_disks_->mutable_at(i);
    if (d->id() != disk_id || !d->has_access_method()) continue;
    auto* access = d->mutable_access_method();
    LOG(INFO) << "Moving nodes in the pending unmount nodes list " << Bracketed(access->pending_unmount_nodes())
              << " to the fenced off nodes list " << Bracketed(access->fenced_off_nodes()) << " for disk " << disk_id
              << " in cluster config.";
    for (int64_t node : access->pending_unmount_nodes()) {
      const auto& fenced = access->fenced_off_nodes();
      // Looks at the list as it grows, so a node that is pending twice is still added once.
      if (std::find(fenced.begin(), fenced.end(), node) != fenced.end()) {
        LOG(INFO) << "Pending unmount node " << node << " is already in the fenced off nodes list of disk " << disk_id
                  << " Remove the node from the pending unmount node list.";
      } else {
        LOG(INFO) << "Move node " << node << " from pending unmount nodes list to fenced off nodes list of disk "
                  << disk_id;
        access->add_fenced_off_nodes(node);
      }
    }
    // Cleared after the loop, since the loop iterates over this very list.
    access->clear_pending_unmount_nodes();
  }
  UpdateMigratableDisks(migratable_disks_.get());
}

// Goes through both disk lists and does not look at the fencing switch, so entries left from a
// time when fencing was on are removed too.
void ClusterConfig::MaybeRemoveNodeFromAllFencingState(int64_t node_id) {
  RequireRecord("Config proto is nil");
  LOG(INFO) << "Maybe remove node " << node_id << " from all fencing state in cluster config.";
  for (DisksConfig* view : {disks_.get(), migratable_disks_.get()}) {
    for (int i = 0; i < view->size(); ++i) {
      Disk* d = view->mutable_at(i);
      // Without this check mutable_access_method() would give such a disk an empty access method.
      if (!d->has_access_method()) continue;
      RemoveAll(d->mutable_access_method()->mutable_pending_unmount_nodes(), node_id, "pending unmount nodes list",
                d->id());
      RemoveAll(d->mutable_access_method()->mutable_fenced_off_nodes(), node_id, "fenced off nodes list", d->id());
    }
  }
  UpdateDisks(disks_.get());
  UpdateMigratableDisks(migratable_disks_.get());
}

// Sends all auto-migratable disks of tier "CLOUD" on the node to one other node, the first active
// one in record order. Unlike NFS shares they stay in the disk list and are edited in place.
// Returns how many were moved.
std::pair<int, utils::Err> ClusterConfig::MoveCloudDisksAwayFromNode(int64_t node_id) {
  RequireRecord("Config proto is nil");
  const std::vector<int64_t> active = GetNodes()->GetNodeIds(false);
  // A one-node cluster has nowhere to move them: the caller hears so.
  if (active.size() <= 1) return {0, utils::Err("Unexpected number of active nodes.")};
  int64_t dst = -1;
  for (int64_t id : active) {
    if (id != node_id) {
      dst = id;
      break;
    }
  }
  if (dst < 0) return {0, utils::Err("Destination node not found.")};
  // Positions are collected first, so an error for a later disk returns before any disk has
  // changed.
  std::vector<int> moving;
  for (int i = 0; i < disks_->size(); ++i) {
    const Disk& d = disks_->at(i);
    if (d.current_node_id() != node_id) continue;
    auto [auto_migratable, err] = IsDiskAutoMigratable(d);
    if (err) return {0, err};
    if (auto_migratable && d.tier() == "CLOUD") moving.push_back(i);
  }
  for (int i : moving) {
    Disk* d = disks_->mutable_at(i);
    LOG(INFO) << "Migrating the disk " << d->id() << " from node " << node_id << " to " << dst;
    d->set_current_node_id(dst);
    d->set_last_node_id(node_id);
  }
  UpdateDisks(disks_.get());
  // The disks have been moved by this point, so an error here comes with the real count instead of
  // 0.
  if (utils::Err err = BuildIndex()) return {static_cast<int>(moving.size()), err};
  return {static_cast<int>(moving.size()), {}};
}

}  // namespace velantra::configs::data
