#!/usr/bin/env python3
"""Builds a synthetic home folder for the storage walk benchmark.

The same seed always gives the same tree: about FILES regular files with a
skewed fan-out (most folders small, a few with thousands of entries), git
repositories with their object stores, node_modules trees, hard links,
symbolic links, sparse files and a few large files. Build it outside the
repository:

    bench/gen_home.py /work/benchtrees/home1m [--files 1000000] [--seed 7]

With --flat the tree is one folder, ROOT/flat, of FILES files of the same
sizes: the case where one folder holds everything.

    bench/gen_home.py /work/benchtrees/flat100k --flat --files 100000
"""

import argparse
import os
import random
import sys


class Builder:
    def __init__(self, root, files, seed):
        self.root = root
        self.target = files
        self.rng = random.Random(seed)
        self.files = 0
        self.made = []  # a sample of created files, for hard links

    def file(self, path):
        r = self.rng.random()
        if r < 0.30:
            size = 0
        elif r < 0.92:
            size = self.rng.randint(1, 3500)
        elif r < 0.999:
            size = self.rng.randint(4096, 40_000)
        else:
            size = self.rng.randint(200_000, 1_000_000)
        with open(path, "wb") as f:
            if size:
                f.write(b"x" * size)
        self.files += 1
        if self.rng.random() < 0.01:
            self.made.append(path)

    def folder(self, path):
        os.makedirs(path, exist_ok=True)
        return path

    def flat(self, path, n, prefix="f"):
        self.folder(path)
        for i in range(n):
            self.file(os.path.join(path, f"{prefix}{i:05d}.dat"))

    def skewed(self, path, budget, depth=0):
        """A tree of about `budget` files whose fan-out follows a power law."""
        self.folder(path)
        here = min(budget, int(self.rng.paretovariate(1.3) * 4))
        for i in range(here):
            self.file(os.path.join(path, f"file{i}.txt"))
        budget -= here
        if budget <= 0 or depth > 12:
            return
        kids = max(1, min(int(self.rng.paretovariate(1.1) * 2), 400, budget))
        shares = [self.rng.paretovariate(1.2) for _ in range(kids)]
        total = sum(shares)
        for i, s in enumerate(shares):
            part = int(budget * s / total)
            if part > 0:
                self.skewed(os.path.join(path, f"d{depth}_{i}"), part, depth + 1)

    def git_repo(self, path, objects):
        git = self.folder(os.path.join(path, ".git"))
        for name in ("HEAD", "config", "index", "packed-refs"):
            self.file(os.path.join(git, name))
        for i in range(objects):
            sub = os.path.join(git, "objects", f"{self.rng.randrange(256):02x}")
            if not os.path.isdir(sub):
                self.folder(sub)
            self.file(os.path.join(sub, f"{self.rng.getrandbits(152):038x}"))

    def node_modules(self, path, packages, depth=0):
        nm = self.folder(os.path.join(path, "node_modules"))
        for p in range(packages):
            pkg = self.folder(os.path.join(nm, f"pkg-{depth}-{p}"))
            self.file(os.path.join(pkg, "package.json"))
            self.file(os.path.join(pkg, "index.js"))
            lib = self.folder(os.path.join(pkg, "lib"))
            for i in range(self.rng.randint(2, 30)):
                self.file(os.path.join(lib, f"m{i}.js"))
            if depth < 2 and self.rng.random() < 0.25:
                self.node_modules(pkg, self.rng.randint(1, 6), depth + 1)

    def build(self):
        r = self.root
        scale = self.target / 1_000_000  # the fixed parts shrink with smaller trees
        # Flat folders of thousands of entries.
        self.flat(os.path.join(r, "Downloads"), 6000)
        self.flat(os.path.join(r, "Library/Caches/com.example.big"), 9000)
        self.flat(os.path.join(r, "Pictures/Camera"), 5500, "IMG_")
        # Repositories with object stores and dependency trees.
        for i in range(max(1, int(60 * scale))):
            repo = self.folder(os.path.join(r, "src", f"repo{i}"))
            self.git_repo(repo, self.rng.randint(500, 2500))
            self.skewed(os.path.join(repo, "app"), self.rng.randint(200, 2000))
            self.node_modules(repo, self.rng.randint(20, 120))
        # Module and tool caches.
        self.skewed(os.path.join(r, "go/pkg/mod"), int(60_000 * scale))
        self.skewed(os.path.join(r, ".cache"), int(40_000 * scale))
        self.skewed(os.path.join(r, "Library/Application Support"), int(30_000 * scale))
        # Whatever is left goes into ordinary folders.
        left = self.target - self.files
        tops = ["Documents", "Desktop", "Movies", "Music", "projects", "notes", ".npm", "Library/Logs"]
        for i, top in enumerate(tops):
            share = left // (len(tops) - i)
            self.skewed(os.path.join(r, top), share)
            left = self.target - self.files
        extra = 0
        while self.files < self.target:
            self.skewed(os.path.join(r, "Documents", f"more{extra}"), self.target - self.files)
            extra += 1
        # Hard links: a second name for sampled files, in another folder.
        links = self.folder(os.path.join(r, "Documents", "linked"))
        for i, src in enumerate(self.made[:5000]):
            os.link(src, os.path.join(links, f"link{i}"))
        # Symbolic links to files, folders and the home folder itself.
        sym = self.folder(os.path.join(r, "Desktop", "shortcuts"))
        for i, src in enumerate(self.made[5000:9000]):
            os.symlink(src, os.path.join(sym, f"s{i}"))
        os.symlink(r, os.path.join(sym, "home-loop"))
        os.symlink(os.path.join(r, "src"), os.path.join(sym, "src"))
        # Sparse files: 10 GB long, a few KB written.
        sparse = self.folder(os.path.join(r, "vm"))
        for i in range(20):
            with open(os.path.join(sparse, f"disk{i}.img"), "wb") as f:
                f.seek(10 * 1000**3)
                f.write(b"end")
            self.files += 1
        # Large files, allocated but never written. The small top-level
        # folders get one each, so that every top-level folder ranks among
        # the largest folders the scan lists (the benchmark checks its
        # totals through them).
        for i in range(5):
            self.allocated(os.path.join(r, "Movies", "big", f"take{i}.mov"), 150 + i)
        self.allocated(os.path.join(r, "Downloads", "installer.dmg"), 200)
        self.allocated(os.path.join(r, "Pictures", "panorama.psd"), 210)
        self.allocated(os.path.join(r, "vm", "linux.qcow2"), 220)

    def allocated(self, path, mib):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
        os.posix_fallocate(fd, 0, mib * 1024 * 1024)
        os.close(fd)
        self.files += 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--files", type=int, default=1_000_000)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--flat", action="store_true", help="one folder of FILES files")
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    marker = os.path.join(os.path.dirname(root), os.path.basename(root) + ".done")
    want = f"files={args.files} seed={args.seed}{' flat' if args.flat else ''}\n"
    if os.path.exists(marker) and open(marker).read() == want:
        print(f"{root}: already built ({want.strip()})")
        return
    if os.path.exists(root):
        sys.exit(f"{root} exists but is not a finished tree of these settings; remove it first")
    b = Builder(root, args.files, args.seed)
    if args.flat:
        b.flat(os.path.join(root, "flat"), args.files)
    else:
        b.build()
    with open(marker, "w") as f:
        f.write(want)
    print(f"{root}: {b.files} files")


if __name__ == "__main__":
    main()
