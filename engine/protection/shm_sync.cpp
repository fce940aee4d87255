// Shared-memory segment and its cross-process lock; see shm_sync.h.
#include "engine/protection/shm_sync.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int kSegmentMode = 0600;
constexpr mode_t kModeFree = 0600;
constexpr mode_t kModeHeld = 0700;

// Process-wide state; a forked child inherits it, including the mapping.
struct SyncState {
  int shm_id = -1;
  int sem_id = -1;
  void* addr = nullptr;
  size_t size = 0;           // bytes, recorded at creation
  pid_t creator = 0;         // process that created the segment
  pid_t holder = 0;          // this process's pid while it holds the lock
  long wait_limit_ms = 5000;
  bw::protection::IpcOwnerSource owner_source = nullptr;
};

SyncState g;

// semctl's fourth argument; glibc leaves its definition to the caller.
union semun {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

void report_errno(const char* what, int error) {
  std::fprintf(stderr, "%s failed. errno=%d (%s)\n", what, error, std::strerror(error));
  std::fflush(stderr);
}

void detach_mapping() {
  if (g.addr != nullptr) shmdt(g.addr);
  g.addr = nullptr;
}

int create_segment(key_t key, size_t size) {
  int id = shmget(key, size, IPC_CREAT | IPC_EXCL | kSegmentMode);
  if (id < 0) report_errno("shmget", errno);
  return id;
}

// A segment of another size cannot be resized: remove it and make a new one.
int replace_segment(key_t key, size_t size) {
  int old_id = shmget(key, 1, kSegmentMode);
  if (old_id < 0) {
    report_errno("shmget size=1", errno);
    return -1;
  }
  if (shmctl(old_id, IPC_RMID, nullptr) != 0) {
    report_errno("shmctl IPC_RMID", errno);
    return -1;
  }
  return create_segment(key, size);
}

size_t segment_size(int id) {
  struct shmid_ds ds {};
  if (shmctl(id, IPC_STAT, &ds) != 0) return 0;
  return ds.shm_segsz;
}

// Finds the segment of `key` with exactly `size` bytes, making or remaking it
// as needed; *fresh tells whether it is new (and so must be zeroed).
int obtain_segment(key_t key, size_t size, bool* fresh) {
  *fresh = true;
  int id = shmget(key, size, kSegmentMode);
  if (id >= 0) {
    // shmget accepts a larger segment too; only the exact size is ours.
    if (segment_size(id) == size) {
      *fresh = false;
      return id;
    }
    return replace_segment(key, size);
  }
  if (errno == ENOENT) return create_segment(key, size);
  if (errno == EINVAL) return replace_segment(key, size);
  report_errno("shmget", errno);
  return -1;
}

// The semaphore starts at 1 (free). A semaphore that no process has ever
// operated on may have been created by a start-up that died before setting
// it; any other existing semaphore keeps its value, since a process of the
// running server may hold it.
int obtain_semaphore(key_t key) {
  int id = semget(key, 1, IPC_CREAT | IPC_EXCL | kSegmentMode);
  if (id < 0) {
    if (errno != EEXIST) {
      report_errno("semget", errno);
      return -1;
    }
    id = semget(key, 1, kSegmentMode);
    if (id < 0) {
      report_errno("semget", errno);
      return -1;
    }
    struct semid_ds ds {};
    semun arg{};
    arg.buf = &ds;
    if (semctl(id, 0, IPC_STAT, arg) == 0 && ds.sem_otime != 0 && semctl(id, 0, GETVAL) <= 1) return id;
  }
  semun one{};
  one.val = 1;
  if (semctl(id, 0, SETVAL, one) != 0) {
    report_errno("semctl SETVAL", errno);
    return -1;
  }
  return id;
}

// Children run as the server's user: give them the segment and semaphore.
void hand_over(int shm_id, int sem_id) {
  bw::protection::IpcOwner owner{};
  if (g.owner_source == nullptr || !g.owner_source(&owner)) return;
  struct shmid_ds shm {};
  if (shmctl(shm_id, IPC_STAT, &shm) == 0) {
    shm.shm_perm.uid = owner.uid;
    shm.shm_perm.gid = owner.gid;
    if (shmctl(shm_id, IPC_SET, &shm) != 0) report_errno("shmctl IPC_SET owner", errno);
  }
  struct semid_ds sem {};
  semun arg{};
  arg.buf = &sem;
  if (semctl(sem_id, 0, IPC_STAT, arg) == 0) {
    sem.sem_perm.uid = owner.uid;
    sem.sem_perm.gid = owner.gid;
    if (semctl(sem_id, 0, IPC_SET, arg) != 0) report_errno("semctl IPC_SET owner", errno);
  }
}

int set_segment_mode(mode_t mode) {
  struct shmid_ds ds {};
  if (shmctl(g.shm_id, IPC_STAT, &ds) != 0) return -1;
  ds.shm_perm.mode = (ds.shm_perm.mode & ~0777u) | mode;
  return shmctl(g.shm_id, IPC_SET, &ds) == 0 ? 0 : -1;
}

long remaining_ms(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
}

// Waits for the semaphore. SEM_UNDO makes the kernel give it back if this
// process dies holding it, which is how a dead holder's lock is taken over.
int take_semaphore() {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += g.wait_limit_ms / 1000;
  deadline.tv_nsec += (g.wait_limit_ms % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  for (;;) {
    long left = remaining_ms(deadline);
    if (left <= 0) return -1;
    timespec wait{left / 1000, (left % 1000) * 1000000};
    sembuf down{0, -1, SEM_UNDO};
    if (semtimedop(g.sem_id, &down, 1, &wait) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

void give_semaphore() {
  sembuf up{0, 1, SEM_UNDO};
  while (semop(g.sem_id, &up, 1) != 0 && errno == EINTR) {
  }
}

key_t key_for(const char* path, int proj_id) {
  key_t key = ftok(path, proj_id);
  if (key == -1) {
    int error = errno;
    std::fprintf(stderr, "ftok '%s' failed. errno=%d (%s)\n", path, error, std::strerror(error));
    std::fflush(stderr);
  }
  return key;
}

}  // namespace

extern "C" {

int shm_sync_init(const char* path, int proj_id, size_t size) {
  g.creator = getpid();
  key_t key = key_for(path, proj_id);
  if (key == -1) return -1;
  // A restart runs this again in the same parent: drop the old mapping.
  detach_mapping();
  g.size = size;
  bool fresh = false;
  int shm_id = obtain_segment(key, size, &fresh);
  if (shm_id < 0) return -1;
  int sem_id = obtain_semaphore(key);
  if (sem_id < 0) return -1;
  g.shm_id = shm_id;
  g.sem_id = sem_id;
  hand_over(shm_id, sem_id);

  shm_sync_lock();
  void* addr = shmat(shm_id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    report_errno("shmat", errno);
    shm_sync_unlock();
    return -1;
  }
  g.addr = addr;
  if (fresh) std::memset(addr, 0, size);
  shm_sync_unlock();
  return 0;
}

int shm_sync_attach(const char* path, int proj_id) {
  key_t key = key_for(path, proj_id);
  if (key == -1) return -1;
  int shm_id = shmget(key, g.size, kSegmentMode);
  if (shm_id < 0) {
    report_errno("client table: shmget", errno);
    detach_mapping();
    return -1;
  }
  int sem_id = semget(key, 1, kSegmentMode);
  if (sem_id < 0) {
    report_errno("client table: semget", errno);
    detach_mapping();
    return -1;
  }
  g.sem_id = sem_id;
  // A child inherits the parent's mapping of the same segment: keep it.
  if (g.addr != nullptr && shm_id == g.shm_id) return 0;
  detach_mapping();
  g.shm_id = shm_id;
  void* addr = shmat(shm_id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    report_errno("client table: shmat", errno);
    return -1;
  }
  g.addr = addr;
  if (g.size == 0) g.size = segment_size(shm_id);
  return 0;
}

int shm_sync_lock(void) {
  if (g.shm_id < 0 || g.sem_id < 0) return -1;
  pid_t self = getpid();
  if (g.holder == self) return 0;
  if (take_semaphore() != 0) return -1;
  g.holder = self;
  if (set_segment_mode(kModeHeld) != 0) {
    g.holder = 0;
    give_semaphore();
    return -1;
  }
  return 0;
}

int shm_sync_unlock(void) {
  // Only the holder may release: a process whose lock attempt failed must
  // not free the lock of another.
  if (g.sem_id < 0 || g.holder != getpid()) return -1;
  int rc = set_segment_mode(kModeFree);
  g.holder = 0;
  give_semaphore();
  return rc;
}

int shm_sync_fini(void) {
  detach_mapping();
  int rc = 0;
  if (g.shm_id >= 0 && shmctl(g.shm_id, IPC_RMID, nullptr) != 0) rc = -1;
  if (g.sem_id >= 0 && semctl(g.sem_id, 0, IPC_RMID) != 0) rc = -1;
  g.shm_id = g.sem_id = -1;
  g.holder = 0;
  return rc;
}

void* shm_sync_addr(void) { return g.addr; }
size_t shm_sync_size(void) { return g.size; }

}  // extern "C"

namespace bw::protection {

void set_ipc_owner_source(IpcOwnerSource source) { g.owner_source = source; }

pid_t shm_sync_holder() {
  if (g.sem_id < 0 || semctl(g.sem_id, 0, GETVAL) != 0) return 0;
  int pid = semctl(g.sem_id, 0, GETPID);
  return pid > 0 ? pid : 0;
}

int shm_sync_segment_id() { return g.shm_id; }
int shm_sync_semaphore_id() { return g.sem_id; }

void set_lock_wait_limit_ms(long milliseconds) { g.wait_limit_ms = milliseconds > 0 ? milliseconds : 1; }

void shm_sync_forget() {
  detach_mapping();
  g.shm_id = g.sem_id = -1;
  g.holder = 0;
  g.size = 0;
}

}  // namespace bw::protection
