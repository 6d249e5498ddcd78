#pragma once

// Reading, writing and naming files: the small steps the engine's own
// documents, the user's dotfiles and the identical-files hashing are built
// from, so that no other layer makes a system call on a file.
//
// Calls return 0 or an errno value (never throw); the caller adds the path
// and the operation when it turns one into an error message. Every
// descriptor opened here is close-on-exec and owned by a uniqueFd. Nothing
// here keeps shared state: any thread may call anything.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace tarn::platform {

// The descriptors every process starts with.
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// What a descriptor is opened for.
enum class openAccess : uint8_t {
  read,
  write,
  readWrite,
  append,  // writing, every write at the end
};

// Opens `name` relative to `dirfd` (AT_FDCWD for a path) to read it. It
// never waits: a FIFO or a device opens at once (callers check the kind
// with statFd before reading), and never becomes the controlling terminal.
// A final symbolic link is not followed (ELOOP) unless `followLink`. With
// `keepAccessTime` the read leaves the file's access time alone where the
// system allows that (for files this user owns); otherwise it reads the
// ordinary way.
int openToRead(int dirfd, const char* name, uniqueFd* out, bool followLink = false,
               bool keepAccessTime = false);

// Creates the new file `name` relative to `dirfd` for writing, with
// permission bits `mode` (less the umask). Fails with EEXIST when anything,
// a symbolic link included, is already there.
int createNewFile(int dirfd, const char* name, uint32_t mode, uniqueFd* out);

// Opens `name` relative to `dirfd` for `access`, creating a regular file with `mode` (less the
// umask) when nothing is there. A final symbolic link is not followed
// (ELOOP) unless `followLink`; a FIFO or a device opens at once, never
// waited on (callers check the kind with statFd), and never becomes the
// controlling terminal.
int openOrCreateAt(int dirfd, const char* name, openAccess access, uint32_t mode, uniqueFd* out,
                   bool followLink = false);

// Opens the null device for `access`: reads give nothing, writes vanish.
int openNullDevice(openAccess access, uniqueFd* out);

// Reads the open file from where it stands until its end or until `cap`
// bytes were read, appending to `out`. EINTR is retried. On an error the
// bytes read before it stay in `out`.
int readUpTo(int fd, size_t cap, std::string* out);

// readUpTo that also stops once `deadline` has passed, for a writer that may
// never end its input: ETIMEDOUT then, with what arrived in `out`.
int readUpToBefore(int fd, size_t cap, std::chrono::steady_clock::time_point deadline, std::string* out);

// Reads up to `len` bytes from where the file stands: `*got` is 0 at its
// end. EINTR is retried.
int readSome(int fd, char* buf, size_t len, size_t* got);

// Reads one line byte by byte, so that nothing past it is taken from an
// input another program shares: `line` gets the bytes before the line feed,
// or all up to the end of the input. Returns 0, or the errno of a read that
// failed (the bytes before it stay in `line`). EINTR is retried.
int readLineBytewise(int fd, std::string* line);

// Reads up to `len` bytes at `offset` without moving the file's position;
// `*got` is 0 at the end of the file. EINTR is retried.
int readAt(int fd, char* buf, size_t len, int64_t offset, size_t* got);

// Tells the system the whole file is about to be read front to back, so it
// reads further ahead. A hint: nothing fails.
void willReadWhole(int fd);

// Asks the system to bring the whole file into memory now, ahead of reads
// that follow soon. A hint: nothing fails.
void prefetchWhole(int fd);

// Writes all of `data`, in as many writes as it takes. EINTR is retried.
int writeAll(int fd, std::string_view data);

// Appends `line` to the open file in one write, so that even a reader that
// takes no lock sees whole lines, holding the file's lock so appenders take
// turns. A write the disk cut short is cut back off, so the next line is not
// glued to a torn one.
int appendWhole(int fd, std::string_view line);

// Takes the exclusive advisory lock of the open file, waiting for it when
// `wait`, else failing with EWOULDBLOCK while another holds it. EINTR is
// retried. The lock goes with the descriptor's last close, or unlockFile.
int lockFile(int fd, bool wait);
// The shared form: any number of shared holders at once, none while an
// exclusive one holds it. Taking one form while holding the other through
// the same descriptor lets go of the held one first (it is no atomic
// change), so callers take the form they need from the start.
int lockFileShared(int fd, bool wait);
void unlockFile(int fd);

// The file's permission bits, owner, times (access, then modification) and
// length; and making its data durable.
int setMode(int fd, uint32_t mode);
int setOwner(int fd, uint32_t uid, uint32_t gid);
int setTimes(int fd, const fileTime& access, const fileTime& modify);
int syncFile(int fd);

// Renames `from` in `fromDir` to `to` in `toDir`. With `replace`, whatever
// is at `to` is replaced in one step (a symbolic link there is replaced,
// never followed); without it the rename fails with EEXIST when `to` exists.
int renameAt(int fromDir, const char* from, int toDir, const char* to, bool replace);

// Makes the folder `name` relative to `dirfd` with `mode` (less the umask).
int makeFolderAt(int dirfd, const char* name, uint32_t mode);

// `path` with every symbolic link, "." and ".." resolved: an absolute path
// to something that exists.
int resolvePath(const std::string& path, std::string* out);

}  // namespace tarn::platform
