// File facility cases that need POSIX: FIFOs, device links, modes, pids.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "files.h"
#include "temp_dir.h"

namespace tkw {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;

// A pid no process has: above the kernel's limit.
constexpr std::uint32_t kDeadPid = 4194305;

// A successful write also sweeps leftovers of the same target. A name with a pid is judged by
// whether that process runs, one without a pid by the file's age.
TEST(AtomicWrite, ReplacesWholeAndSweepsOnlyTemporariesNoLiveWriterOwns) {
  test::TempDir tmp;
  const fs::path target = tmp / "preferences.json";
  const std::string live = temporary_name("preferences.json", "l1v3w0rk", 1);  // pid 1 runs
  // This process is not writing that file now, yet a name with its own pid must survive, as
  // another write could be using it.
  const std::string own = temporary_name("preferences.json", "0wnthr3d", current_process_id());
  const std::string dead = temporary_name("preferences.json", "k1ll3d00", kDeadPid);
  test::write_text(tmp / live, "{");
  test::write_text(tmp / own, "{");
  test::write_text(tmp / dead, "{\n  \"minimi");
  test::write_text(tmp / ".preferences.json.fr3shold.tmp", "{");  // no pid, recent: kept
  test::write_text(tmp / ".preferences.json.0ld0ld00.tmp", "{");  // no pid, stale: removed
  // Eleven minutes is past the ten at which is_abandoned_temporary gives up a name without a pid;
  // its sibling above was written just now and stays.
  fs::last_write_time(tmp / ".preferences.json.0ld0ld00.tmp",
                      fs::file_time_type::clock::now() - minutes(11));
  // The writer is dead, but the name belongs to another target. A write to preferences.json must
  // not touch it.
  test::write_text(tmp / temporary_name("window-state.json", "k1ll3d00", kDeadPid), "{");
  // Shares the prefix of our temporaries but not their full pattern, so a sweep that matched by
  // prefix alone would delete it.
  test::write_text(tmp / ".preferences.json.notours", "x");

  ASSERT_TRUE(write_file_atomic(target, "new content"));
  EXPECT_EQ(test::read_text(target), "new content");
  EXPECT_FALSE(fs::exists(tmp / dead));
  EXPECT_FALSE(fs::exists(tmp / ".preferences.json.0ld0ld00.tmp"));
  for (const std::string& kept :
       {live, own, std::string(".preferences.json.fr3shold.tmp"),
        temporary_name("window-state.json", "k1ll3d00", kDeadPid),
        std::string(".preferences.json.notours")}) {
    EXPECT_TRUE(fs::exists(tmp / kept)) << kept;
  }
}

TEST(AtomicWrite, TheReplacedFileKeepsItsMode) {
  test::TempDir tmp;
  const fs::path target = tmp / "preferences.json";
  // The old file must exist first, as its mode is what the write carries over. A replacement
  // created with 0666 under umask 022 would show 0644 below.
  test::write_text(target, "old");
  ::chmod(target.c_str(), 0600);
  ASSERT_TRUE(write_file_atomic(target, "new"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(test::read_text(target), "new");
}

// Every reader goes through this: nothing on the disk may hang it, exhaust
// memory, or pass for a file.
// A store kept as a symbolic link (a dotfile manager's): the new content
// replaces the file the links end at, atomically in that file's folder, with
// its mode, and the link stays a link.
TEST(AtomicWrite, ALinkedStoreIsWrittenThroughItsLinksWhichStay) {
  test::TempDir tmp;
  fs::create_directories(tmp / "dotfiles" / "deep");
  fs::create_directories(tmp / "data");
  test::write_text(tmp / "dotfiles" / "deep" / "prefs.json", "old");
  ::chmod((tmp / "dotfiles" / "deep" / "prefs.json").c_str(), 0640);
  struct Case {
    const char* what;
    fs::path link_target;  // as the link holds it
    // The file that must hold the new content once every link has been followed.
    fs::path lands_in;
  };
  // A relative target counts from the folder of the link that holds it. For "chain",
  // data/preferences.json leads to dotfiles/hop.json, whose own "deep/prefs.json" counts from
  // dotfiles and not from data. "dangling" ends at a name that does not exist yet, and the write
  // creates it.
  const Case cases[] = {
      {"absolute", tmp / "dotfiles" / "deep" / "prefs.json", tmp / "dotfiles" / "deep" / "prefs.json"},
      {"relative", "../dotfiles/deep/prefs.json", tmp / "dotfiles" / "deep" / "prefs.json"},
      {"chain", "../dotfiles/hop.json", tmp / "dotfiles" / "deep" / "prefs.json"},
      {"dangling", "../dotfiles/new.json", tmp / "dotfiles" / "new.json"},
  };
  fs::create_symlink("deep/prefs.json", tmp / "dotfiles" / "hop.json");
  for (const Case& c : cases) {
    const fs::path link = tmp / "data" / "preferences.json";
    // Removes the link itself, never the file it points to. On the first round there is nothing to
    // remove, which is no error.
    fs::remove(link);
    fs::create_symlink(c.link_target, link);
    const std::string content = std::string("written through ") + c.what;
    ASSERT_TRUE(write_file_atomic(link, content)) << c.what;
    EXPECT_TRUE(fs::is_symlink(link)) << c.what;
    // read_symlink gives the text stored in the link, so a link remade with an absolute path would
    // fail the relative cases.
    EXPECT_EQ(fs::read_symlink(link), c.link_target) << c.what;
    EXPECT_EQ(test::read_text(c.lands_in), content) << c.what;
    EXPECT_EQ(test::read_text(link), content) << c.what;
    std::size_t in_data = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp / "data")) ++in_data;
    EXPECT_EQ(in_data, 1u) << c.what;  // no temporary beside the link
  }
  // The middle link of the chain must survive too, not just the one the caller named.
  EXPECT_TRUE(fs::is_symlink(tmp / "dotfiles" / "hop.json"));
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "dotfiles" / "deep" / "prefs.json").c_str(), &st), 0);
  // Three of the four cases replaced this same file, so its mode has been carried over three times
  // by now.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Where the link's folder cannot be written (sysfs refuses new files even to
// root), or the links go round, the write fails naming the place, and
// nothing changes.
TEST(AtomicWrite, ALinkThatCannotBeWrittenThroughFailsAndChangesNothing) {
  test::TempDir tmp;
  const fs::path link = tmp / "preferences.json";
  // Each link target with the error expected for it. The last one is the link's own name, so
  // following it leads back to the link without end.
  const std::pair<fs::path, std::string> cases[] = {
      {"/sys/tockwell-preferences.json", "Permission denied (os error 13)"},
      {tmp / "no-such-folder" / "prefs.json", "No such file or directory (os error 2)"},
      {"preferences.json", "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& [target, error] : cases) {
    fs::remove(link);
    fs::create_symlink(target, link);
    Status s = write_file_atomic(link, "new");
    ASSERT_FALSE(s) << target;
    EXPECT_NE(s.error().find("Cannot write "), std::string::npos) << s.error();
    // The message has to name the link as well as the place it points to, since the user knows the
    // store only by the link's path.
    EXPECT_NE(s.error().find(", where the link " + link.string() + " points: " + error),
              std::string::npos)
        << s.error();
    EXPECT_EQ(fs::read_symlink(link), target);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path())) ++entries;
    // The single entry is the link: no temporary is left beside it, and the missing folder was not
    // created.
    EXPECT_EQ(entries, 1u) << target;
  }
  EXPECT_FALSE(fs::exists("/sys/tockwell-preferences.json"));
}

TEST(ReadFile, OnlyRegularFilesWithinTheLimitAreRead) {
  test::TempDir tmp;
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang the
  // test here.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", tmp / "zero");
  fs::create_symlink(tmp / "fifo", tmp / "link-to-fifo");
  fs::create_directory(tmp / "folder");
  test::write_text(tmp / "big", "");
  // One byte over the limit must be refused, while "exact" below, at the limit itself, must be
  // read: the bound is inclusive.
  fs::resize_file(tmp / "big", kStoreFileLimit + 1);  // sparse: costs no disk
  test::write_text(tmp / "exact", std::string(kStoreFileLimit, 'x'));
  // Links as such are not refused. What counts is the kind of file at their end, as the two links
  // to a FIFO and a device show.
  fs::create_symlink(tmp / "exact", tmp / "link-to-file");

  const struct {
    const char* name;
    const char* error;  // empty: read
  } cases[] = {
      {"fifo", kNotRegularFileText},
      {"link-to-fifo", kNotRegularFileText},
      {"zero", kNotRegularFileText},
      {"folder", kNotRegularFileText},
      {"big", "File too large: more than 1 MiB."},
      {"missing", "No such file or directory (os error 2)"},
      {"exact", ""},
      {"link-to-file", ""},
  };
  for (const auto& c : cases) {
    const auto r = read_file(tmp / c.name, kStoreFileLimit);
    if (*c.error == '\0') {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      // Only the length is compared, enough to show that nothing was cut off at the limit.
      EXPECT_EQ(r.value().size(), kStoreFileLimit) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

TEST(CopyFile, RefusesWhatIsNotAFileAndLeavesTheTargetAlone) {
  test::TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", tmp / "zero");
  test::write_text(tmp / "target", "kept");
  // Each source fails for its own reason, and after each the target must still hold its old
  // content, so it may not be emptied before the source is accepted.
  for (const char* source : {"fifo", "zero", "missing"}) {
    EXPECT_FALSE(copy_file_atomic(tmp / source, tmp / "target", kPictureFileLimit)) << source;
    EXPECT_EQ(test::read_text(tmp / "target"), "kept") << source;
  }
  test::write_text(tmp / "source", "12345");
  // Five bytes against a limit of 4 are refused, and against 5 accepted: a source exactly at the
  // limit is copied.
  EXPECT_EQ(copy_file_atomic(tmp / "source", tmp / "target", 4).error(),
            "File too large: more than 4 bytes.");
  ASSERT_TRUE(copy_file_atomic(tmp / "source", tmp / "target", 5));
  EXPECT_EQ(test::read_text(tmp / "target"), "12345");
  // The four entries are fifo, zero, target and source, so neither the refused copies nor the good
  // one left a temporary.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 4);
}

}  // namespace
}  // namespace tkw
