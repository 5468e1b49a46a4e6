/*
 * Lets the shelf tests compare, build and damage shelves without going through the shelf itself.
 * describe flattens every field of a book into one line, so one string comparison checks a whole
 * book and prints the difference when it fails. The option helpers set a single field of
 * ShelfOptions, and the byte helpers read or overwrite a file whole. FaultyVfs registers a SQLite
 * VFS that wraps the default one and forwards every file call except shared-memory mapping or
 * writes, which it can make fail.
 */
#pragma once
// What the shelf tests share: a book told as one line (to compare and to print), files
// as bytes, and the database opened with SQLite itself, past the shelf.

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "shelf/shelf.h"
#include "tests/support/raw_database.h"

namespace vardelle::shelf::testing {

inline std::string describe(const ShelfBook& book) {
    std::ostringstream out;
    // The kind is printed as its number, since the line needs only to tell kinds apart.
    out << "#" << book.id << " kind=" << static_cast<int>(book.kind)
        << " identity=" << book.identity << " title=" << book.title << " author=" << book.author
        << " genre=" << book.genre << " source=" << book.source << " path=" << book.path
        << " place=" << book.place.chapter_key << "|" << book.place.chapter_name << "|"
        << book.place.chapter_number << "/" << book.place.chapter_count << "@" << book.place.offset
        << " read_at=" << book.read_at_ms << " revision=" << book.revision
        << " known=" << book.known_chapters;
    return out.str();
}

inline ShelfOptions creating(Create create) {
    ShelfOptions options;
    options.create = create;
    return options;
}

inline ShelfOptions with_vfs(const std::string& vfs) {
    ShelfOptions options;
    options.vfs = vfs;
    return options;
}

inline std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened yields an empty string, because the failed stream gives an
    // empty range.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    // Truncating first means the file holds exactly the given bytes.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

using test::RawDatabase;

// A VFS like the default one with one fault: its shared memory fails, as on filesystems
// where WAL says yes and then cannot be used (FailingSharedMemory); or, while `full` is
// set, every write fails as on a full disk (FullDisk).
template <bool kSharedMemoryFails>
class FaultyVfs {
public:
    // Each specialization has its own name, so both can be registered side by side and chosen
    // through options.
    static constexpr const char* kName =
        kSharedMemoryFails ? "vardelle-failing-shm" : "vardelle-full-disk";
    // Atomic because the test sets it while the service's own thread writes; it is read on each
    // wrapped write of this specialization.
    static inline std::atomic<bool> full{false};

    // Only the first construction registers; later ones find the name and return. Registering with
    // 0 leaves the default VFS the default, and base() keeps the VFS that was the default at that
    // first call.
    FaultyVfs() {
        if (sqlite3_vfs_find(kName) != nullptr) return;
        static sqlite3_vfs vfs;
        base() = sqlite3_vfs_find(nullptr);
        vfs = *base();
        vfs.zName = kName;
        // SQLite allocates this many bytes per open file: the wrapper first, then the inner VFS's
        // file right behind it, where inner() points.
        vfs.szOsFile = static_cast<int>(sizeof(File)) + base()->szOsFile;
        vfs.xOpen = &open;
        sqlite3_vfs_register(&vfs, 0);
    }

private:
    // The sqlite3_file comes first so the pointer SQLite passes in can be cast to File; each open
    // file holds its own copy of the method table.
    struct File {
        sqlite3_file file;
        sqlite3_io_methods methods;
        sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static sqlite3_vfs*& base() {
        static sqlite3_vfs* vfs = nullptr;
        return vfs;
    }
    static sqlite3_file* in(sqlite3_file* file) { return reinterpret_cast<File*>(file)->inner(); }

    // pMethods is cleared first so that, if the inner open leaves no methods, SQLite sees none on
    // the wrapper either.
    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
        File& wrapped = *reinterpret_cast<File*>(file);
        wrapped.file.pMethods = nullptr;
        const int code = base()->xOpen(base(), name, wrapped.inner(), flags, out);
        if (wrapped.inner()->pMethods == nullptr) return code;
        sqlite3_io_methods& m = wrapped.methods;
        // The inner table is copied whole, so its iVersion decides which entries below SQLite
        // calls.
        m = *wrapped.inner()->pMethods;
        // The lambdas capture nothing, so they convert to the plain function pointers the table
        // needs; each one finds the inner file by the offset in in().
        m.xClose = [](sqlite3_file* f) { return in(f)->pMethods->xClose(in(f)); };
        m.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
            return in(f)->pMethods->xRead(in(f), b, n, o);
        };
        m.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
            // Every write to every file of this VFS fails while full is set, the journal's
            // included.
            if (full) return SQLITE_FULL;
            return in(f)->pMethods->xWrite(in(f), b, n, o);
        };
        m.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) {
            return in(f)->pMethods->xTruncate(in(f), s);
        };
        m.xSync = [](sqlite3_file* f, int s) { return in(f)->pMethods->xSync(in(f), s); };
        m.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) {
            return in(f)->pMethods->xFileSize(in(f), s);
        };
        m.xLock = [](sqlite3_file* f, int l) { return in(f)->pMethods->xLock(in(f), l); };
        m.xUnlock = [](sqlite3_file* f, int l) { return in(f)->pMethods->xUnlock(in(f), l); };
        m.xCheckReservedLock = [](sqlite3_file* f, int* r) {
            return in(f)->pMethods->xCheckReservedLock(in(f), r);
        };
        m.xFileControl = [](sqlite3_file* f, int o, void* a) {
            return in(f)->pMethods->xFileControl(in(f), o, a);
        };
        m.xSectorSize = [](sqlite3_file* f) { return in(f)->pMethods->xSectorSize(in(f)); };
        m.xDeviceCharacteristics = [](sqlite3_file* f) {
            return in(f)->pMethods->xDeviceCharacteristics(in(f));
        };
        m.xShmMap = [](sqlite3_file* f, int r, int s, int e, void volatile** p) {
            // Failing the mapping after WAL was granted is the case where the shelf is expected to
            // fall back to the rollback journal.
            if (kSharedMemoryFails) return SQLITE_IOERR_SHMMAP;
            return in(f)->pMethods->xShmMap(in(f), r, s, e, p);
        };
        m.xShmLock = [](sqlite3_file* f, int o, int n, int l) {
            return in(f)->pMethods->xShmLock(in(f), o, n, l);
        };
        m.xShmBarrier = [](sqlite3_file* f) { in(f)->pMethods->xShmBarrier(in(f)); };
        m.xShmUnmap = [](sqlite3_file* f, int d) { return in(f)->pMethods->xShmUnmap(in(f), d); };
        m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
            return in(f)->pMethods->xFetch(in(f), o, n, p);
        };
        m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
            return in(f)->pMethods->xUnfetch(in(f), o, p);
        };
        // The wrapper gets its methods only once the table is complete.
        wrapped.file.pMethods = &m;
        return code;
    }
};

using FailingSharedMemory = FaultyVfs<true>;
using FullDisk = FaultyVfs<false>;

}  // namespace vardelle::shelf::testing
