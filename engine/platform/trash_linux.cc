#include "platform/trash.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "platform/unique_fd.h"

namespace tarn::platform {

namespace {

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

trashStep fail(int err, std::string what) { return {err, std::move(what), {}}; }

// A failed no-follow open of a folder: ELOOP when the name is a link (an
// O_PATH|O_NOFOLLOW open takes the link itself, which O_DIRECTORY refuses).
int whyNotOpened(int dir, const char* name, int err) {
  struct stat st;
  if (err == ENOTDIR && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  return err;
}

// The mount a descriptor lies on: its device and, where the kernel tells
// mounts apart, the mount (0 when unknown), so a bind mount of the same
// volume counts as another.
struct mountOf {
  uint64_t dev = 0;
  uint64_t mnt = 0;
  friend bool operator==(const mountOf& a, const mountOf& b) {
    return a.dev == b.dev && (a.mnt == 0 || b.mnt == 0 || a.mnt == b.mnt);
  }
};

int mountAt(int dirfd, const char* name, mountOf* out, uint64_t* ino = nullptr) {
  struct statx sx;
  const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(dirfd, name, flags, STATX_INO | STATX_MNT_ID, &sx) != 0) return errno;
  out->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out->mnt = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
  if (ino) *ino = sx.stx_ino;
  return 0;
}

// Opens the folder `rel` (relative, clean, "" for `from` itself) below
// `from` without following a link or leaving from's mount: openat2 where
// the kernel has it, else one level at a time.
int openBeneath(int from, const std::string& rel, uniqueFd* out) {
  if (rel.empty()) {
    *out = uniqueFd(::openat(from, ".", kDirFlags));
    return out->valid() ? 0 : errno;
  }
  struct open_how how = {};
  how.flags = kDirFlags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_BENEATH;
  const long fd = ::syscall(SYS_openat2, from, rel.c_str(), &how, sizeof how);
  if (fd >= 0) {
    *out = uniqueFd(static_cast<int>(fd));
    return 0;
  }
  if (errno != ENOSYS && errno != EPERM) return errno;

  // Without openat2 (older kernels, or a seccomp filter that refuses it).
  mountOf top;
  if (int err = mountAt(from, "", &top)) return err;
  uniqueFd cur(::openat(from, ".", kDirFlags));
  if (!cur.valid()) return errno;
  for (size_t start = 0; start <= rel.size();) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    const std::string comp = rel.substr(start, end - start);
    uniqueFd next(::openat(cur.get(), comp.c_str(), kDirFlags | O_NOFOLLOW));
    if (!next.valid()) return whyNotOpened(cur.get(), comp.c_str(), errno);
    mountOf here;
    if (int err = mountAt(next.get(), "", &here)) return err;
    if (!(here == top)) return EXDEV;
    cur = std::move(next);
    start = end + 1;
  }
  *out = std::move(cur);
  return 0;
}

// The parent folder of `path` opened from `root`, the entry's name, its
// identity and its mount.
struct located {
  uniqueFd parent;
  std::string name;
  entryId id;
  mountOf mount;
};

trashStep locate(const std::string& root, const std::string& path, located* out) {
  const std::string base = root == "/" ? "" : root;
  if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 || path[base.size()] != '/') {
    return fail(EINVAL, path + " is not inside " + root);
  }
  const std::string rel = path.substr(base.size() + 1);
  const size_t slash = rel.rfind('/');
  const std::string parentRel = slash == std::string::npos ? "" : rel.substr(0, slash);
  out->name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (out->name.empty() || out->name == "." || out->name == "..") return fail(EINVAL, path + " is not a clean path");

  uniqueFd rootFd(::open(root.c_str(), kDirFlags));
  if (!rootFd.valid()) return fail(errno, "open " + root);
  if (int err = openBeneath(rootFd.get(), parentRel, &out->parent)) {
    return fail(err, "open " + (parentRel.empty() ? root : base + "/" + parentRel));
  }
  mountOf parentMount;
  if (int err = mountAt(out->parent.get(), "", &parentMount)) return fail(err, "stat " + path);
  uint64_t ino = 0;
  if (int err = mountAt(out->parent.get(), out->name.c_str(), &out->mount, &ino)) return fail(err, "stat " + path);
  if (!(out->mount == parentMount)) return fail(EXDEV, path + " is a mount point");
  out->id = {out->mount.dev, ino};
  return {};
}

uint32_t myUid() { return static_cast<uint32_t>(::getuid()); }

// Says why a Trash folder that is there cannot be used.
int unfit(std::string* fault, const std::string& folder, int err, const char* why) {
  *fault = folder + " " + why + ", so Tarn Room won't use it as the Trash";
  return err;
}

// The folder `name` in `dir`, made with mode 0700 when missing, opened
// without following a link, and ours and a folder. When it is there but
// unfit, `fault` gets why, naming it as `shownAs`.
int openOwnFolder(int dir, const char* name, const std::string& shownAs, uniqueFd* out, bool closedToOthers,
                  std::string* fault) {
  if (::mkdirat(dir, name, 0700) != 0 && errno != EEXIST) return errno;
  uniqueFd fd(::openat(dir, name, kDirFlags | O_NOFOLLOW));
  if (!fd.valid()) {
    const int err = whyNotOpened(dir, name, errno);
    if (err == ELOOP) return unfit(fault, shownAs, err, "is a symlink");
    if (err == ENOTDIR) return unfit(fault, shownAs, err, "isn't a folder");
    return err;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return unfit(fault, shownAs, ENOTDIR, "isn't a folder");
  if (st.st_uid != myUid()) return unfit(fault, shownAs, EPERM, "belongs to another user");
  if (closedToOthers && (st.st_mode & 077) != 0) return unfit(fault, shownAs, EPERM, "is open to other users");
  *out = std::move(fd);
  return 0;
}

// Makes every missing folder of an absolute path, each with mode 0700.
int makeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) return 0;
  }
}

std::string dataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return "";
  return std::string(home) + "/.local/share";
}

// A Trash folder opened, with its files/ and info/ beside each other.
struct trashDirs {
  uniqueFd files, info;
};

int openTrashParts(int trash, const std::string& shownAs, trashDirs* out, std::string* fault) {
  if (int err = openOwnFolder(trash, "files", shownAs + "/files", &out->files, /*closedToOthers=*/false, fault)) {
    return err;
  }
  return openOwnFolder(trash, "info", shownAs + "/info", &out->info, /*closedToOthers=*/false, fault);
}

// $XDG_DATA_HOME/Trash; EXDEV when it lies on another mount than the
// entry (then the mount's own Trash is used instead).
int homeTrash(const mountOf& mount, trashDirs* out, std::string* fault) {
  const std::string data = dataHome();
  if (data.empty()) return ENOENT;
  if (int err = makeFolders(data)) return err;
  uniqueFd dataFd(::open(data.c_str(), kDirFlags));
  if (!dataFd.valid()) return errno;
  mountOf dataMount;
  if (int err = mountAt(dataFd.get(), "", &dataMount)) return err;
  if (!(dataMount == mount)) return EXDEV;
  const std::string shownAs = data + "/Trash";
  uniqueFd trash;
  if (int err = openOwnFolder(dataFd.get(), "Trash", shownAs, &trash, /*closedToOthers=*/false, fault)) return err;
  return openTrashParts(trash.get(), shownAs, out, fault);
}

// Where an open folder is, as the kernel last knew it; "" when it cannot
// tell.
std::string pathOf(int fd) {
  char link[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
  return n > 0 && static_cast<size_t>(n) < sizeof link ? std::string(link, static_cast<size_t>(n)) : "";
}

// `name` in the folder `dir`; the name alone when `dir` is unknown ("").
std::string within(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return (dir == "/" ? "" : dir) + "/" + name;
}

// The top folder of the entry's mount, reached from its parent by "..".
int topOf(int parent, const mountOf& mount, uniqueFd* out) {
  uniqueFd cur(::openat(parent, ".", kDirFlags));
  if (!cur.valid()) return errno;
  for (;;) {
    uniqueFd up(::openat(cur.get(), "..", kDirFlags));
    if (!up.valid()) return errno;
    mountOf here, above;
    uint64_t hereIno = 0, aboveIno = 0;
    if (int err = mountAt(cur.get(), "", &here, &hereIno)) return err;
    if (int err = mountAt(up.get(), "", &above, &aboveIno)) return err;
    if (!(here == mount)) return EXDEV;
    if (!(above == mount) || (above.dev == here.dev && aboveIno == hereIno)) break;
    cur = std::move(up);
  }
  *out = std::move(cur);
  return 0;
}

// $topdir/.Trash/$uid when .Trash is a sticky folder and no link, else
// $topdir/.Trash-$uid.
int topTrash(int parent, const mountOf& mount, trashDirs* out, std::string* fault) {
  uniqueFd top;
  if (int err = topOf(parent, mount, &top)) return err;
  const std::string topPath = pathOf(top.get());
  const std::string uid = std::to_string(myUid());
  struct stat shared;
  if (::fstatat(top.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
      (shared.st_mode & S_ISVTX) != 0) {
    // When unfit it is passed over for .Trash-$uid, whose reason alone is told.
    const std::string shownAs = within(topPath, ".Trash/" + uid);
    std::string passedOver;
    uniqueFd sharedFd(::openat(top.get(), ".Trash", kDirFlags | O_NOFOLLOW));
    uniqueFd mine;
    if (sharedFd.valid() &&
        openOwnFolder(sharedFd.get(), uid.c_str(), shownAs, &mine, /*closedToOthers=*/true, &passedOver) == 0 &&
        openTrashParts(mine.get(), shownAs, out, &passedOver) == 0) {
      return 0;
    }
  }
  const std::string name = ".Trash-" + uid;
  const std::string shownAs = within(topPath, name);
  uniqueFd mine;
  if (int err = openOwnFolder(top.get(), name.c_str(), shownAs, &mine, /*closedToOthers=*/true, fault)) return err;
  return openTrashParts(mine.get(), shownAs, out, fault);
}

std::string deletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

int writeAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// The longest name in files/ whose NAME.trashinfo still fits in info/.
constexpr size_t kMaxTrashName = NAME_MAX - (sizeof(".trashinfo") - 1);
// The longest tail that counts as an extension, dot included.
constexpr size_t kMaxExtension = 16;

// The candidate names in files/ for an entry: its own, then with ".2",
// ".3"... before its extension. A name too long for that keeps its
// extension and loses the end of its stem, never part of a UTF-8
// character.
std::string candidate(const std::string& name, int n) {
  std::string stem = name, ext;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtension) {
    ext = name.substr(dot);
    stem.resize(dot);
  }
  const std::string number = n <= 1 ? "" : "." + std::to_string(n);
  if (stem.size() + number.size() + ext.size() > kMaxTrashName) {
    size_t keep = kMaxTrashName - number.size() - ext.size();
    // Back to the start of the character cut (at most three continuation
    // bytes before it).
    for (int i = 0; i < 3 && keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80; i++) keep--;
    stem.resize(keep);
  }
  return stem + number + ext;
}

int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
  if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system without RENAME_NOREPLACE: files/ is ours and closed to
  // others where it is shared, so a look first is as good.
  struct stat st;
  if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

// Writes the .trashinfo and renames the entry into files/; 0, EEXIST when
// the name is taken (nothing done), or the error (nothing left behind).
int moveInto(const trashDirs& trash, const located& entry, const std::string& path, const std::string& name) {
  const std::string info = name + ".trashinfo";
  uniqueFd infoFd(::openat(trash.info.get(), info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!infoFd.valid()) return errno;
  const std::string text =
      "[Trash Info]\nPath=" + trashInfoPath(path) + "\nDeletionDate=" + deletionDate() + "\n";
  int err = writeAll(infoFd.get(), text);
  if (const int closeErr = infoFd.close(); closeErr != 0 && err == 0) err = closeErr;
  if (err == 0) err = renameNoReplace(entry.parent.get(), entry.name.c_str(), trash.files.get(), name.c_str());
  bool landed = err == 0;
  if (landed) {
    // Only the folder's owner can change what a name in it is, yet the entry
    // is checked again where it landed: what moved must be what was looked
    // at. Anything else goes back; what cannot keeps its info file, so the
    // desktop can still put it back.
    struct stat st;
    if (::fstatat(trash.files.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_ino != entry.id.ino || st.st_dev != entry.id.dev) {
      landed = renameNoReplace(trash.files.get(), name.c_str(), entry.parent.get(), entry.name.c_str()) != 0;
      err = ESTALE;
    }
  }
  if (!landed) ::unlinkat(trash.info.get(), info.c_str(), 0);
  return err;
}

}  // namespace

std::string trashInfoPath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("/-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

trashStep entryAt(const std::string& root, const std::string& path, entryId* id) {
  located entry;
  trashStep step = locate(root, path, &entry);
  if (step.err == 0) *id = entry.id;
  return step;
}

trashStep moveToTrash(const std::string& root, const std::string& path, const entryId* expect,
                      std::string* trashedAs) {
  located entry;
  if (trashStep step = locate(root, path, &entry); step.err != 0) return step;
  if (expect != nullptr && !(entry.id == *expect)) return fail(ESTALE, path + " changed since it was checked");

  // The home Trash when it shares the entry's mount, else the mount's own;
  // never a copy across file systems.
  trashDirs trash;
  std::string fault;
  int err = homeTrash(entry.mount, &trash, &fault);
  if (err == EXDEV) err = topTrash(entry.parent.get(), entry.mount, &trash, &fault);
  if (err != 0) {
    trashStep step = fail(err, "no Trash on the file system of " + path);
    step.trashFault = std::move(fault);
    return step;
  }
  for (int n = 1; n <= 1000; n++) {
    const std::string name = candidate(entry.name, n);
    err = moveInto(trash, entry, path, name);
    if (err == EEXIST) continue;
    if (err == ESTALE) return fail(ESTALE, path + " changed while it was moved");
    if (err != 0) return fail(err, "move " + path + " to the Trash");
    if (trashedAs != nullptr) *trashedAs = name;
    return {};
  }
  return fail(EEXIST, "move " + path + " to the Trash");
}

}  // namespace tarn::platform
