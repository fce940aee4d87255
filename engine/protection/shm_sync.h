// One System V shared-memory segment shared by every server process, and the
// lock that serialises changes to it.
//
// The parent creates (or re-creates) the segment before any child exists;
// each child attaches it when it starts. The segment's permission bits are the
// visible lock state: 0600 free, 0700 held. Reading and setting those bits
// are two system calls, so they cannot make the take atomic by themselves: a
// System V semaphore on the same key does that. It is taken with SEM_UNDO, so
// the kernel releases it when its holder dies, and the kernel records the pid
// of the process that took it (GETPID), which is the real holder while the
// semaphore is down. The mode bits follow the semaphore for whoever inspects
// the segment with ipcs.
//
// The parent runs as root; children run as the server's user. The segment and
// the semaphore are handed to that user right after creation (see
// set_ipc_owner_source) so that children can attach and lock them.
#pragma once

#include <sys/types.h>

#include <cstddef>

extern "C" {

// Creates or re-creates the segment for ftok(path, proj_id) with `size`
// bytes and attaches it. A segment of the right size is reused with its
// contents; one of another size is replaced by a zeroed one. 0 or -1.
int shm_sync_init(const char* path, int proj_id, size_t size);

// Attaches the existing segment in this process, with the size recorded by
// the creating process (inherited across fork). 0 or -1.
int shm_sync_attach(const char* path, int proj_id);

// Takes and releases the lock. 0, or -1 when the lock or the segment's
// status cannot be had. Taking a lock this process already holds returns 0.
int shm_sync_lock(void);
int shm_sync_unlock(void);

// Detaches and removes the segment and its semaphore.
int shm_sync_fini(void);

void* shm_sync_addr(void);   // null when not attached
size_t shm_sync_size(void);  // bytes

}  // extern "C"

namespace bw::protection {

// Who the segment and semaphore are handed to after creation.
struct IpcOwner {
  uid_t uid;
  gid_t gid;
};

// Returns true and fills *owner when the segment must change hands. The server
// glue installs one that names the server's child user; without one the
// creator keeps them.
using IpcOwnerSource = bool (*)(IpcOwner* owner);
void set_ipc_owner_source(IpcOwnerSource source);

// Pid of the process holding the lock, 0 when it is free or unknown.
pid_t shm_sync_holder();

// Ids of the segment and the semaphore, -1 when there is none.
int shm_sync_segment_id();
int shm_sync_semaphore_id();

// Longest wait for a live holder before shm_sync_lock gives up with -1.
// A holder only copies 16 bytes, so this is reached only when it hangs.
void set_lock_wait_limit_ms(long milliseconds);

// Detaches the segment and forgets it without removing anything.
void shm_sync_forget();

}  // namespace bw::protection
