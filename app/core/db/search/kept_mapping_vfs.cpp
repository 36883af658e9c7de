// The system VFS wrapped so that a database file's pages are fetched from one read-only mapping per file and
// process, kept while any handle of it is open and grown as the file grows; the resident share of it is counted in
// blocks and the least recently used ones are dropped from the process's memory past the limit.
#include "core/db/search/kept_mapping_vfs.h"

#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mivra {

namespace {

// Mappings are made in steps of this (and with room to grow), so that a growing file is mapped anew now and then.
constexpr sqlite3_int64 kMapStep = sqlite3_int64(2) << 20;

// The process's resident share of a mapping is counted in blocks of this: a fault maps the pages the system holds
// around the one asked for, up to 64 KB aligned (Linux's fault-around), so a block touched is at most this resident.
constexpr sqlite3_int64 kBlock = sqlite3_int64(64) << 10;

// A part of the file mapped read-only; it stays mapped as long as the file's mapping does, so that pages handed out
// from it stay valid when the file grew and was mapped further. Only the newest region's blocks are counted: the
// older ones are dropped from the process's memory when it is made (a page still read from them faults in again).
struct Region {
    const char* base = nullptr;
    sqlite3_int64 length = 0;
    // Per block: 0 when not touched since it was last dropped, else the mapping's tick as of its last use.
    std::unique_ptr<std::atomic<std::uint64_t>[]> used;
    std::atomic<sqlite3_int64> resident{0};  // the blocks of `used` not 0
};

// The mapping of one file (device and inode) in this process, shared by every connection's handle of it.
struct Mapping {
    dev_t device = 0;
    ino_t inode = 0;
    int handles = 0;
    std::vector<std::unique_ptr<Region>> regions;  // the newest last
    std::atomic<const Region*> current{nullptr};
    std::atomic<sqlite3_int64> warmedTo{0};  // the bytes from the start up to here are faulted in, or being
    std::atomic<std::uint64_t> tick{1};      // counts the blocks' uses noted
    std::mutex trimming;
};

}  // namespace

// The VFS as SQLite calls it (its app data points here) and the mappings of the files open through it.
struct KeptMappingVfs::State {
    sqlite3_vfs vfs{};
    sqlite3_vfs* system = nullptr;
    std::string name;
    bool registered = false;
    sqlite3_int64 residentBlocks = 0;  // the most blocks of a mapping kept in the process's memory
    std::mutex mutex;
    std::vector<Mapping*> mappings;
    std::atomic<std::int64_t> dropCalls{0};
};

namespace {

using State = KeptMappingVfs::State;

struct KeptFile {
    sqlite3_file base;  // its methods are this VFS's
    sqlite3_file* inner;
    State* owner;
    Mapping* mapping;     // nullptr: every page is read, none mapped
    int fd;               // the system file's descriptor, to map it by
    sqlite3_int64 limit;  // the mapped bytes SQLite allows (PRAGMA mmap_size)
    sqlite3_int64 size;   // the file's size when the current read transaction began
};

constexpr std::size_t kInnerOffset = (sizeof(KeptFile) + 15) / 16 * 16;

State* stateOf(sqlite3_vfs* vfs) {
    return static_cast<State*>(vfs->pAppData);
}
sqlite3_vfs* innerVfs(sqlite3_vfs* vfs) {
    return stateOf(vfs)->system;
}
KeptFile* kept(sqlite3_file* file) {
    return reinterpret_cast<KeptFile*>(file);
}
sqlite3_file* inner(sqlite3_file* file) {
    return kept(file)->inner;
}

void release(State& r, Mapping* mapping) {
    std::lock_guard lock(r.mutex);
    if (--mapping->handles > 0) return;
    r.mappings.erase(std::find(r.mappings.begin(), r.mappings.end(), mapping));
    for (const auto& region : mapping->regions) munmap(const_cast<char*>(region->base), std::size_t(region->length));
    delete mapping;
}

// The descriptor of the system VFS's file `handle` of the database at `path`, or -1 when it cannot be told. The mapping
// is made from it rather than from a descriptor of its own: closing any descriptor of a file drops every lock the
// process holds on it (POSIX locks belong to the process), which the system VFS alone keeps track of. Its file begins
// with its methods, its VFS, its lock record and its descriptor (as it has for many years); the VFS named there and
// the descriptor's file (the one at the path, a regular file) confirm it.
int descriptorOf(sqlite3_file* handle, sqlite3_vfs* system, const char* path) {
    struct Head {
        const sqlite3_io_methods* methods;
        sqlite3_vfs* vfs;
        void* inode;
        int fd;
    };
    const auto* head = reinterpret_cast<const Head*>(handle);
    if (head->vfs != system || head->fd < 0) return -1;
    struct stat own {};
    struct stat named {};
    if (fstat(head->fd, &own) != 0 || !S_ISREG(own.st_mode) || stat(path, &named) != 0 || named.st_dev != own.st_dev ||
        named.st_ino != own.st_ino)
        return -1;
    return head->fd;
}

// The mapping of the file open as `fd`, shared by every handle of it in the process.
Mapping* acquire(State& r, int fd) {
    struct stat own {};
    if (fstat(fd, &own) != 0) return nullptr;
    std::lock_guard lock(r.mutex);
    for (Mapping* mapping : r.mappings)
        if (mapping->device == own.st_dev && mapping->inode == own.st_ino) {
            ++mapping->handles;
            return mapping;
        }
    auto* mapping = new Mapping;
    mapping->device = own.st_dev;
    mapping->inode = own.st_ino;
    mapping->handles = 1;
    r.mappings.push_back(mapping);
    return mapping;
}

// A region that holds the first `end` bytes, mapped now when the current one is shorter; nullptr when the system
// refuses. The region reaches past the file's end (the file may grow into it): only bytes within the file's size are
// ever handed out.
const Region* regionFor(State& r, Mapping* mapping, int fd, sqlite3_int64 end, sqlite3_int64 limit) {
    std::lock_guard lock(r.mutex);
    const Region* current = mapping->current.load(std::memory_order_acquire);
    if (current && current->length >= end) return current;
    sqlite3_int64 length = end + end / 2;
    length = std::min(std::max(length, end), std::max(limit, end));
    length = (length + kMapStep - 1) / kMapStep * kMapStep;
    void* base = mmap(nullptr, std::size_t(length), PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return nullptr;
    auto region = std::make_unique<Region>();
    region->base = static_cast<const char*>(base);
    region->length = length;
    region->used = std::make_unique<std::atomic<std::uint64_t>[]>(std::size_t((length + kBlock - 1) / kBlock));
    // The older regions leave the process's memory (the system keeps the file's pages): dropping a page of a shared
    // mapping of a file only makes the next read of it fault it in again, with the same bytes.
    for (const auto& older : mapping->regions)
        madvise(const_cast<char*>(older->base), std::size_t(older->length), MADV_DONTNEED);
    mapping->regions.push_back(std::move(region));
    mapping->current.store(mapping->regions.back().get(), std::memory_order_release);
    return mapping->regions.back().get();
}

// Drops `runs` of a mapping from the process's memory. Each call that drops pages makes the system flush the
// translation caches of every processor the process's threads run on, which on some virtual machines costs about a
// millisecond however few pages it drops: the runs go in calls of up to IOV_MAX of them where the system takes
// those (process_madvise for the process itself; a descriptor of it opened for the call, so a child process made
// meanwhile never drops its parent's pages), else in one call each.
// Gives the calls it made.
std::int64_t dropRuns(std::vector<iovec>& runs) {
    std::size_t done = 0;
    std::int64_t calls = 0;
#if defined(SYS_pidfd_open) && defined(SYS_process_madvise)
    static std::atomic<bool> refused{false};  // (older systems take no MADV_DONTNEED there)
    const int self = refused.load(std::memory_order_relaxed) ? -1 : int(syscall(SYS_pidfd_open, getpid(), 0));
    if (self >= 0) {
        while (done < runs.size()) {
            const std::size_t count = std::min<std::size_t>(runs.size() - done, IOV_MAX);
            const long dropped = syscall(SYS_process_madvise, self, runs.data() + done, count, MADV_DONTNEED, 0u);
            ++calls;
            if (dropped < 0 && (errno == EINVAL || errno == ENOSYS || errno == EPERM)) refused = true;
            if (dropped <= 0) break;
            // (A call may stop early, even within a run: the rest goes on from there.)
            auto left = std::size_t(dropped);
            for (; done < runs.size() && left >= runs[done].iov_len; ++done) left -= runs[done].iov_len;
            if (left > 0 && done < runs.size()) {
                runs[done].iov_base = static_cast<char*>(runs[done].iov_base) + left;
                runs[done].iov_len -= left;
            }
        }
        close(self);
    }
#endif
    for (; done < runs.size(); ++done, ++calls) madvise(runs[done].iov_base, runs[done].iov_len, MADV_DONTNEED);
    return calls;
}

// Drops the least recently used blocks of `region` from the process's memory until a quarter of the limit is free.
// Sound at any time: a page dropped while SQLite reads it faults in again with the same bytes (the mapping is the
// file's, read-only), and SQLite holds a page of the file unchanged for as long as a read transaction may read it.
void trim(State& r, Mapping& mapping, Region& region) {
    std::unique_lock lock(mapping.trimming, std::try_to_lock);
    if (!lock.owns_lock()) return;  // another thread trims
    const std::size_t blocks = std::size_t((region.length + kBlock - 1) / kBlock);
    std::vector<std::uint64_t> stamps;
    stamps.reserve(std::size_t(region.resident.load()) + 16);
    for (std::size_t b = 0; b < blocks; ++b)
        if (const std::uint64_t stamp = region.used[b].load(std::memory_order_relaxed)) stamps.push_back(stamp);
    const std::size_t keep = std::size_t(r.residentBlocks - r.residentBlocks / 4);
    if (stamps.size() <= keep) return;
    const std::size_t drop = stamps.size() - keep;
    std::nth_element(stamps.begin(), stamps.begin() + std::ptrdiff_t(drop - 1), stamps.end());
    const std::uint64_t last = stamps[drop - 1];
    std::vector<iovec> runs;
    sqlite3_int64 runStart = -1;
    sqlite3_int64 runEnd = -1;
    const auto flush = [&] {
        if (runStart >= 0) runs.push_back({const_cast<char*>(region.base + runStart), std::size_t(runEnd - runStart)});
        runStart = -1;
    };
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint64_t stamp = region.used[b].load(std::memory_order_relaxed);
        if (stamp == 0 || stamp > last || !region.used[b].compare_exchange_strong(stamp, 0)) continue;
        region.resident.fetch_sub(1, std::memory_order_relaxed);
        const sqlite3_int64 at = sqlite3_int64(b) * kBlock;
        if (runStart >= 0 && runEnd == at) {
            runEnd = at + kBlock;
        } else {
            flush();
            runStart = at;
            runEnd = at + kBlock;
        }
    }
    flush();
    r.dropCalls.fetch_add(dropRuns(runs), std::memory_order_relaxed);
}

// Notes that bytes [from, end) of `region` are read through the mapping; past the limit, the blocks used least
// recently leave the process's memory. A block's use is noted again only once a part of the limit was used since,
// so that reading the same pages again and again writes nothing shared.
void noteUse(State& r, Mapping& mapping, const Region& constRegion, sqlite3_int64 from, sqlite3_int64 end) {
    if (r.residentBlocks <= 0) return;
    auto& region = const_cast<Region&>(constRegion);
    const std::uint64_t again = std::uint64_t(r.residentBlocks / 8 + 1);
    for (sqlite3_int64 b = from / kBlock; b * kBlock < end; ++b) {
        std::atomic<std::uint64_t>& used = region.used[std::size_t(b)];
        std::uint64_t seen = used.load(std::memory_order_relaxed);
        if (seen != 0 && mapping.tick.load(std::memory_order_relaxed) - seen < again) continue;
        const std::uint64_t stamp = mapping.tick.fetch_add(1, std::memory_order_relaxed);
        if (!used.compare_exchange_strong(seen, stamp) || seen != 0) continue;
        if (region.resident.fetch_add(1, std::memory_order_relaxed) + 1 > r.residentBlocks) trim(r, mapping, region);
    }
}

// The size the pages handed out are held within: the file's as a read transaction (or a lock) begins. A file that
// shrank meanwhile would make a page past its end fault.
void noteSize(sqlite3_file* file) {
    sqlite3_int64 size = 0;
    if (inner(file)->pMethods->xFileSize(inner(file), &size) != SQLITE_OK) size = 0;
    kept(file)->size = size;
}

int keptClose(sqlite3_file* file) {
    KeptFile* f = kept(file);
    if (f->mapping) release(*f->owner, f->mapping);
    f->mapping = nullptr;
    return f->inner->pMethods->xClose(f->inner);
}
int keptRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return inner(file)->pMethods->xRead(inner(file), buffer, amount, offset);
}
int keptWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    return inner(file)->pMethods->xWrite(inner(file), buffer, amount, offset);
}
int keptTruncate(sqlite3_file* file, sqlite3_int64 size) {
    kept(file)->size = std::min(kept(file)->size, size);
    return inner(file)->pMethods->xTruncate(inner(file), size);
}
int keptSync(sqlite3_file* file, int flags) {
    return inner(file)->pMethods->xSync(inner(file), flags);
}
int keptFileSize(sqlite3_file* file, sqlite3_int64* size) {
    return inner(file)->pMethods->xFileSize(inner(file), size);
}
int keptLock(sqlite3_file* file, int level) {
    const int rc = inner(file)->pMethods->xLock(inner(file), level);
    if (rc == SQLITE_OK && level == SQLITE_LOCK_SHARED) noteSize(file);
    return rc;
}
int keptUnlock(sqlite3_file* file, int level) {
    return inner(file)->pMethods->xUnlock(inner(file), level);
}
int keptCheckReservedLock(sqlite3_file* file, int* out) {
    return inner(file)->pMethods->xCheckReservedLock(inner(file), out);
}
int keptFileControl(sqlite3_file* file, int op, void* arg) {
    if (op == SQLITE_FCNTL_MMAP_SIZE) {
        // The limit is this VFS's own: the system's file keeps none, and maps nothing of its own.
        auto* value = static_cast<sqlite3_int64*>(arg);
        const sqlite3_int64 wanted = *value;
        *value = kept(file)->limit;
        if (wanted >= 0) kept(file)->limit = wanted;
        return SQLITE_OK;
    }
    return inner(file)->pMethods->xFileControl(inner(file), op, arg);
}
int keptSectorSize(sqlite3_file* file) {
    return inner(file)->pMethods->xSectorSize(inner(file));
}
int keptDeviceCharacteristics(sqlite3_file* file) {
    return inner(file)->pMethods->xDeviceCharacteristics(inner(file));
}
int keptShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return inner(file)->pMethods->xShmMap(inner(file), region, size, extend, out);
}
int keptShmLock(sqlite3_file* file, int offset, int n, int flags) {
    const int rc = inner(file)->pMethods->xShmLock(inner(file), offset, n, flags);
    // (A read transaction of a database in WAL mode begins with a shared lock of the log's index.)
    if (rc == SQLITE_OK && flags == (SQLITE_SHM_LOCK | SQLITE_SHM_SHARED)) noteSize(file);
    return rc;
}
void keptShmBarrier(sqlite3_file* file) {
    inner(file)->pMethods->xShmBarrier(inner(file));
}
int keptShmUnmap(sqlite3_file* file, int deleteFlag) {
    return inner(file)->pMethods->xShmUnmap(inner(file), deleteFlag);
}
int keptFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    *out = nullptr;
    KeptFile* f = kept(file);
    if (!f->mapping || offset < 0 || amount <= 0) return SQLITE_OK;
    const sqlite3_int64 end = offset + amount;
    if (end > f->limit || end > f->size) return SQLITE_OK;  // read instead
    const Region* region = f->mapping->current.load(std::memory_order_acquire);
    if (!region || region->length < end)
        region = regionFor(*f->owner, f->mapping, f->fd, std::max(end, f->size), f->limit);
    if (!region) return SQLITE_OK;
    noteUse(*f->owner, *f->mapping, *region, offset, end);
    *out = const_cast<char*>(region->base + offset);
    return SQLITE_OK;
}
// (The mapping stays as it is: it shows the file as it is now, and every page handed out from it stays readable.)
int keptUnfetch(sqlite3_file*, sqlite3_int64, void*) {
    return SQLITE_OK;
}

const sqlite3_io_methods kMethods = {
    3,
    keptClose,
    keptRead,
    keptWrite,
    keptTruncate,
    keptSync,
    keptFileSize,
    keptLock,
    keptUnlock,
    keptCheckReservedLock,
    keptFileControl,
    keptSectorSize,
    keptDeviceCharacteristics,
    keptShmMap,
    keptShmLock,
    keptShmBarrier,
    keptShmUnmap,
    keptFetch,
    keptUnfetch,
};

int keptOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    KeptFile* f = kept(file);
    std::memset(f, 0, sizeof(KeptFile));
    f->inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kInnerOffset);
    f->owner = stateOf(vfs);
    std::memset(f->inner, 0, std::size_t(innerVfs(vfs)->szOsFile));
    const int rc = innerVfs(vfs)->xOpen(innerVfs(vfs), name, f->inner, flags, outFlags);
    if (!f->inner->pMethods) return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
    if (f->inner->pMethods->iVersion < 3) {
        f->inner->pMethods->xClose(f->inner);
        return SQLITE_CANTOPEN;
    }
    f->base.pMethods = &kMethods;
    if (rc == SQLITE_OK && name && (flags & SQLITE_OPEN_MAIN_DB)) {
        f->fd = descriptorOf(f->inner, innerVfs(vfs), name);
        if (f->fd >= 0) f->mapping = acquire(*f->owner, f->fd);
    }
    return rc;
}
int keptDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    return innerVfs(vfs)->xDelete(innerVfs(vfs), name, syncDir);
}
int keptAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return innerVfs(vfs)->xAccess(innerVfs(vfs), name, flags, out);
}
int keptFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return innerVfs(vfs)->xFullPathname(innerVfs(vfs), name, size, out);
}
void* keptDlOpen(sqlite3_vfs* vfs, const char* name) {
    return innerVfs(vfs)->xDlOpen(innerVfs(vfs), name);
}
void keptDlError(sqlite3_vfs* vfs, int size, char* out) {
    innerVfs(vfs)->xDlError(innerVfs(vfs), size, out);
}
void (*keptDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return innerVfs(vfs)->xDlSym(innerVfs(vfs), handle, symbol);
}
void keptDlClose(sqlite3_vfs* vfs, void* handle) {
    innerVfs(vfs)->xDlClose(innerVfs(vfs), handle);
}
int keptRandomness(sqlite3_vfs* vfs, int size, char* out) {
    return innerVfs(vfs)->xRandomness(innerVfs(vfs), size, out);
}
int keptSleep(sqlite3_vfs* vfs, int microseconds) {
    return innerVfs(vfs)->xSleep(innerVfs(vfs), microseconds);
}
int keptCurrentTime(sqlite3_vfs* vfs, double* out) {
    return innerVfs(vfs)->xCurrentTime(innerVfs(vfs), out);
}
int keptGetLastError(sqlite3_vfs* vfs, int size, char* out) {
    return innerVfs(vfs)->xGetLastError(innerVfs(vfs), size, out);
}
int keptCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return innerVfs(vfs)->xCurrentTimeInt64(innerVfs(vfs), out);
}
int keptSetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
    return innerVfs(vfs)->xSetSystemCall(innerVfs(vfs), name, call);
}
sqlite3_syscall_ptr keptGetSystemCall(sqlite3_vfs* vfs, const char* name) {
    return innerVfs(vfs)->xGetSystemCall(innerVfs(vfs), name);
}
const char* keptNextSystemCall(sqlite3_vfs* vfs, const char* name) {
    return innerVfs(vfs)->xNextSystemCall(innerVfs(vfs), name);
}

}  // namespace

KeptMappingVfs::KeptMappingVfs(std::int64_t residentLimit) : m_state(std::make_unique<State>()) {
    m_state->residentBlocks = residentLimit > 0 ? std::max<sqlite3_int64>(4, residentLimit / kBlock) : 0;
    if (sqlite3_initialize() != SQLITE_OK) return;
    sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
    // (The system's own on Linux is of version 3; one of another shape is left as it is.)
    if (!system || system->iVersion < 3 || system->szOsFile <= 0) return;
    State& state = *m_state;
    state.system = system;
    // (A name of its own: SQLite keeps one list of VFSs for the process.)
    state.name = "mivra-kept-mapping-" + std::to_string(reinterpret_cast<std::uintptr_t>(&state));
    sqlite3_vfs& vfs = state.vfs;
    vfs.iVersion = 3;
    vfs.szOsFile = int(kInnerOffset) + system->szOsFile;
    vfs.mxPathname = system->mxPathname;
    vfs.zName = state.name.c_str();
    vfs.pAppData = &state;
    vfs.xOpen = keptOpen;
    vfs.xDelete = keptDelete;
    vfs.xAccess = keptAccess;
    vfs.xFullPathname = keptFullPathname;
    vfs.xDlOpen = keptDlOpen;
    vfs.xDlError = keptDlError;
    vfs.xDlSym = keptDlSym;
    vfs.xDlClose = keptDlClose;
    vfs.xRandomness = keptRandomness;
    vfs.xSleep = keptSleep;
    vfs.xCurrentTime = keptCurrentTime;
    vfs.xGetLastError = keptGetLastError;
    vfs.xCurrentTimeInt64 = keptCurrentTimeInt64;
    vfs.xSetSystemCall = keptSetSystemCall;
    vfs.xGetSystemCall = keptGetSystemCall;
    vfs.xNextSystemCall = keptNextSystemCall;
    state.registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
}

KeptMappingVfs::~KeptMappingVfs() {
    if (m_state->registered) sqlite3_vfs_unregister(&m_state->vfs);
}

std::int64_t KeptMappingVfs::dropCalls() const {
    return m_state->dropCalls.load(std::memory_order_relaxed);
}

const char* KeptMappingVfs::name() const {
    return m_state->registered ? m_state->name.c_str() : nullptr;
}

namespace {

// The main database file of `db` when the connection reads it through this VFS; nullptr otherwise.
KeptFile* keptFileOf(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        file->pMethods != &kMethods)
        return nullptr;
    return kept(file);
}

}  // namespace

std::int64_t keptMappingShare(sqlite3* db) {
    const KeptFile* f = keptFileOf(db);
    return f ? std::int64_t(f->owner->residentBlocks) * kBlock : 0;
}

double keptFileCached(sqlite3* db) {
    KeptFile* f = keptFileOf(db);
    if (!f || !f->mapping) return 0;
    struct stat st {};
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (fstat(f->fd, &st) != 0 || pageSize <= 0) return 0;
    const sqlite3_int64 size = std::min<sqlite3_int64>(st.st_size, f->limit);
    if (size <= 0) return 0;
    const Region* region = regionFor(*f->owner, f->mapping, f->fd, size, f->limit);
    if (!region || region->length < size) return 0;
    // (mincore only asks the system: no page is read or faulted in for it.)
    std::vector<unsigned char> resident(std::size_t(kMapStep / pageSize));
    sqlite3_int64 held = 0, pages = 0;
    for (sqlite3_int64 from = 0; from < size; from += kMapStep) {
        const sqlite3_int64 length = std::min(kMapStep, size - from);
        if (mincore(const_cast<char*>(region->base + from), std::size_t(length), resident.data()) != 0) return 0;
        const std::size_t count = std::size_t((length + pageSize - 1) / pageSize);
        for (std::size_t page = 0; page < count; ++page) held += resident[page] & 1;
        pages += sqlite3_int64(count);
    }
    return double(held) / double(pages);
}

bool warmKeptMapping(sqlite3* db, const std::function<bool()>& cancelled) {
    KeptFile* f = keptFileOf(db);
    if (!f || !f->mapping) return false;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0 || kMapStep % pageSize != 0) return false;
    std::vector<unsigned char> resident(std::size_t(kMapStep / pageSize));
    sqlite3_stmt* pages = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()", -1, &pages,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(pages);
        return false;
    }
    bool whole = false;
    for (;;) {
        if (cancelled && cancelled()) break;
        // The part is read within a read transaction, and within the bytes its version of the database has: no
        // checkpoint truncates the file below them meanwhile, so no page touched lies past the file's end.
        if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) break;
        sqlite3_int64 size = 0;
        if (sqlite3_step(pages) == SQLITE_ROW) size = sqlite3_column_int64(pages, 0);
        sqlite3_reset(pages);
        size = std::min(size, f->limit);
        sqlite3_int64 from = f->mapping->warmedTo.load();
        while (from < size && !f->mapping->warmedTo.compare_exchange_weak(from, from + kMapStep)) {
        }
        const Region* region = from < size ? regionFor(*f->owner, f->mapping, f->fd, size, f->limit) : nullptr;
        // (Within three quarters of the process's share of the mapping: a warm-up that went on would only drop what
        // it faulted in, and the first searches' own pages then fit beside what it did, where one past the share
        // would have the process drop a quarter of it on the search's way.)
        const sqlite3_int64 most = f->owner->residentBlocks - f->owner->residentBlocks / 4;
        const bool full = region && f->owner->residentBlocks > 0 && region->resident.load() + kMapStep / kBlock > most;
        if (region && region->length >= size && !full) {
            const sqlite3_int64 length = std::min(kMapStep, size - from);
            char* start = const_cast<char*>(region->base + from);
            if (mincore(start, std::size_t(length), resident.data()) == 0) {
                const auto* bytes = reinterpret_cast<const volatile char*>(start);
                for (sqlite3_int64 page = 0; page * pageSize < length; ++page)
                    if (resident[std::size_t(page)] & 1) {
                        noteUse(*f->owner, *f->mapping, *region, from + page * pageSize, from + (page + 1) * pageSize);
                        (void)bytes[page * pageSize];
                    }
            }
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (from >= size || full) {
            whole = size > 0;
            break;
        }
        if (!region) break;
    }
    sqlite3_finalize(pages);
    return whole;
}

}  // namespace mivra
