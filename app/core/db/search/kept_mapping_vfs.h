#pragma once

#include <cstdint>
#include <functional>
#include <memory>

struct sqlite3;

namespace mivra {

// An SQLite VFS that reads a database file through one mapping of it per process, kept for as long as a connection
// has the file open, instead of one mapping per connection that SQLite drops whenever another connection changed the
// file. A page read through a mapping for the first time costs a fault (on some virtual machines several
// microseconds a page); with the mapping kept, a search right after a sync job committed reads what the searches
// before it already faulted in, and connections reading the same pages fault them once between them. It is the
// system's own VFS in all else (files, locks, the WAL and its index). Pages only SQLite's limit (`PRAGMA mmap_size`)
// allows are read through the mapping, and only pages within the file's size as of the connection's read
// transaction. The process keeps at most `residentLimit` bytes of a mapping in its memory (0: no limit): past it, the
// parts read least recently are dropped from the process (the system's page cache keeps them; a read faults them in
// again), so that an index larger than what a search needs does not stay in the process's memory whole. It is
// registered (not as the default) while it lives, under a name of its own; the connections opened through it must be
// closed before it goes.
class KeptMappingVfs {
public:
    static constexpr std::int64_t kResidentLimit = std::int64_t(128) << 20;

    explicit KeptMappingVfs(std::int64_t residentLimit = kResidentLimit);
    ~KeptMappingVfs();
    KeptMappingVfs(const KeptMappingVfs&) = delete;
    KeptMappingVfs& operator=(const KeptMappingVfs&) = delete;

    // The name to open connections with; nullptr when it could not be registered (the default VFS serves then).
    const char* name() const;
    // The system calls made so far to drop parts of its mappings from the process's memory: each makes the system
    // flush the translation caches of the processors the process runs on, some hundreds of microseconds on a
    // virtual machine, so one call drops many parts where the system allows it.
    std::int64_t dropCalls() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// Faults in the process's mapping of the main database of `db` (a connection through the VFS above) a part of its
// pages at a time, those the system holds in memory (none is read from the disk for it), so that the reads that
// follow cost no fault: one read transaction a part, within the pages that version of the database has. The
// connections of one file share the work: each call takes the next part not taken yet, until all are faulted in or
// `cancelled` holds, or the pages faulted in reach three quarters of the process's share of the mapping (the rest is
// room for what searches read next, which would otherwise have the process drop parts on their way); a later call
// goes on from there (and over the pages the file grew by). True when every page is, or that much of the share is
// full.
bool warmKeptMapping(sqlite3* db, const std::function<bool()>& cancelled);

// The process's share of the mapping of the main database of `db`, in bytes: 0 when the connection does not read it
// through the VFS above, or the share has no limit.
std::int64_t keptMappingShare(sqlite3* db);
// The part of the main database file of `db` (a connection through the VFS above) that the system's page cache
// holds, 0 to 1, asked of the system without reading any of it; 0 when the connection does not read the file
// through that VFS.
double keptFileCached(sqlite3* db);

}  // namespace mivra
