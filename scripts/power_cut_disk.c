// A disk that remembers what reached it: a FUSE file system of one file, "disk", held in
// memory from an image, and a log of every write it is given (offset, bytes) and every
// flush (fsync), in the order they come. A loop device made on "disk" gives a real
// file system whose every write and flush is in the log, so that the disk a power cut
// leaves can be made again afterwards: all writes up to a flush, and any of the writes
// after it. Writing a line to "mark" puts the line in the log (the test's "thanked").
//
//   power_cut_disk IMAGE LOG MOUNTPOINT   (single-threaded, in the foreground)
//
// The log's records: 'W' offset(8) length(4) bytes, 'F', 'M' length(4) text, all
// little-endian.
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fuse3/fuse.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static char* disk;
static size_t disk_size;
static FILE* log_file;

static void log_bytes(const void* p, size_t n) {
  if (fwrite(p, 1, n, log_file) != n) abort();
}

static int is(const char* path, const char* name) { return strcmp(path, name) == 0; }

static int pc_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (is(path, "/")) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else if (is(path, "/disk")) {
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = (off_t)disk_size;
  } else if (is(path, "/mark")) {
    st->st_mode = S_IFREG | 0200;
    st->st_nlink = 1;
  } else {
    return -ENOENT;
  }
  return 0;
}

static int pc_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t off, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags) {
  (void)off, (void)fi, (void)flags;
  if (!is(path, "/")) return -ENOENT;
  fill(buf, ".", NULL, 0, 0);
  fill(buf, "..", NULL, 0, 0);
  fill(buf, "disk", NULL, 0, 0);
  fill(buf, "mark", NULL, 0, 0);
  return 0;
}

static int pc_open(const char* path, struct fuse_file_info* fi) {
  if (!is(path, "/disk") && !is(path, "/mark")) return -ENOENT;
  fi->direct_io = 1;  // every read and write comes here, none is kept in the page cache
  return 0;
}

static int pc_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  (void)fi;
  return is(path, "/mark") || (is(path, "/disk") && (size_t)size == disk_size) ? 0 : -EPERM;
}

static int pc_read(const char* path, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  (void)fi;
  if (!is(path, "/disk")) return -EACCES;
  if ((size_t)off >= disk_size) return 0;
  if (size > disk_size - (size_t)off) size = disk_size - (size_t)off;
  memcpy(buf, disk + off, size);
  return (int)size;
}

static int pc_write(const char* path, const char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  (void)fi;
  if (is(path, "/mark")) {
    uint32_t n = (uint32_t)size;
    log_bytes("M", 1);
    log_bytes(&n, 4);
    log_bytes(buf, size);
    return (int)size;
  }
  if (!is(path, "/disk")) return -EACCES;
  if ((size_t)off >= disk_size) return -ENOSPC;
  if (size > disk_size - (size_t)off) size = disk_size - (size_t)off;
  memcpy(disk + off, buf, size);
  uint64_t at = (uint64_t)off;
  uint32_t n = (uint32_t)size;
  log_bytes("W", 1);
  log_bytes(&at, 8);
  log_bytes(&n, 4);
  log_bytes(buf, size);
  return (int)size;
}

static int pc_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)datasync, (void)fi;
  if (is(path, "/disk")) log_bytes("F", 1);
  return 0;
}

static const struct fuse_operations ops = {
    .getattr = pc_getattr,
    .readdir = pc_readdir,
    .open = pc_open,
    .truncate = pc_truncate,
    .read = pc_read,
    .write = pc_write,
    .fsync = pc_fsync,
};

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: power_cut_disk IMAGE LOG MOUNTPOINT\n");
    return 2;
  }
  FILE* image = fopen(argv[1], "rb");
  if (!image || fseek(image, 0, SEEK_END) != 0) return perror(argv[1]), 1;
  disk_size = (size_t)ftell(image);
  rewind(image);
  disk = malloc(disk_size);
  if (!disk || fread(disk, 1, disk_size, image) != disk_size) return perror(argv[1]), 1;
  fclose(image);
  log_file = fopen(argv[2], "wb");
  if (!log_file) return perror(argv[2]), 1;
  char* fuse_argv[] = {argv[0], "-f", "-s", argv[3], NULL};
  const int rc = fuse_main(4, fuse_argv, &ops, NULL);
  if (fclose(log_file) != 0) return perror(argv[2]), 1;
  return rc;
}
