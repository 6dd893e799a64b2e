// The one file writer: a replacement is whole or not at all, also when the writer dies.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common_util/fixed_paths.h"
#include "common_util/replace_file.h"
#include "support/files/too_large_file.h"
#include "support/files/write_faults.h"

namespace
{

namespace fs = std::filesystem;
using velkaron_test::WriteFault;

std::string Read(const fs::path & path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const fs::path & directory)
{
  std::vector<std::string> names;
  for (const auto & entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A directory of the test's own below the program's root, the same in a death test's child.
class ReplaceFileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const auto * info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char & c : name) {
      c = c == '/' ? '_' : c;
    }
    directory_ = common_util::ResolveFixedPath("/replace_file/" + name);
    fs::remove_all(directory_);
    file_ = directory_ / "counters.txt";
  }

  fs::path directory_;
  fs::path file_;
};

TEST_F(ReplaceFileTest, WritesTheWholeContentAndLeavesNoTemporaryFile)
{
  std::string reason;
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "old", &reason)) << reason;
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "30,50", &reason)) << reason;
  EXPECT_EQ("30,50", Read(file_));
  EXPECT_EQ(std::vector<std::string>{"counters.txt"}, Names(directory_));
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
    fs::perms::others_read, fs::status(file_).permissions());
}

// A whole-file read gives a regular file's content, through a link too, and for anything else the
// status and a reason, at once: a pipe does not wait for a writer, a folder does not throw.
TEST_F(ReplaceFileTest, AReadTakesOnlyARegularFileWithinItsBound)
{
  using common_util::ReadFileStatus;
  fs::create_directories(directory_ / "folder");
  std::ofstream(file_) << "30,50";
  fs::create_symlink(file_, directory_ / "link");
  ASSERT_EQ(0, ::mkfifo((directory_ / "pipe").c_str(), 0600));
  struct Row
  {
    std::string name;
    uint64_t max_bytes;
    ReadFileStatus status;
    std::string content;
  };
  const uint64_t any = std::numeric_limits<uint64_t>::max();
  for (const Row & row : {Row{"counters.txt", any, ReadFileStatus::kRead, "30,50"},
      Row{"link", 5, ReadFileStatus::kRead, "30,50"},
      Row{"counters.txt", 4, ReadFileStatus::kTooLarge, ""},
      Row{"none", any, ReadFileStatus::kMissing, ""},
      Row{"counters.txt/below", any, ReadFileStatus::kMissing, ""},
      Row{"folder", any, ReadFileStatus::kNotAFile, ""},
      Row{"pipe", any, ReadFileStatus::kNotAFile, ""}})
  {
    std::string content = "stale";
    std::string reason;
    const std::string path = (directory_ / row.name).string();
    EXPECT_EQ(row.status, common_util::ReadWholeFile(path, &content, &reason, row.max_bytes)) <<
      row.name;
    EXPECT_EQ(row.content, content) << row.name;
    EXPECT_EQ(row.status == ReadFileStatus::kRead, reason.empty()) << row.name << ": " << reason;
  }
}

// A file too large to hold (sparse here, so that it costs no disk) read without a bound of the
// caller's gives a status and a reason, as every other file that cannot be read does: the read
// does not throw, whatever the size the file claims.
TEST_F(ReplaceFileTest, AReadOfAFileTooLargeToHoldDoesNotThrow)
{
  fs::create_directories(directory_);
  const std::string cannot = velkaron_test::MakeFileTooLargeToHold(file_);
  if (!cannot.empty()) {
    GTEST_SKIP() << cannot;
  }
  std::string content = "stale";
  std::string reason;
  common_util::ReadFileStatus status = common_util::ReadFileStatus::kRead;
  EXPECT_NO_THROW(status = common_util::ReadWholeFile(file_.string(), &content, &reason));
  EXPECT_NE(common_util::ReadFileStatus::kRead, status);
  EXPECT_EQ("", content);
  fs::remove(file_);
}

// A removal takes the file, or through a link the file it leads to and keeps the link (as a
// replacement writes behind it); a file never there is gone already; a directory in its place is
// kept, with the reason.
TEST_F(ReplaceFileTest, ARemovalTakesTheFileBehindALinkAndKeepsADirectory)
{
  std::string reason;
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "30,50", &reason)) << reason;
  const fs::path link = directory_ / "link.txt";
  fs::create_symlink(file_, link);
  EXPECT_TRUE(common_util::RemoveFile(link.string(), &reason)) << reason;
  EXPECT_EQ(std::vector<std::string>{"link.txt"}, Names(directory_));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_TRUE(common_util::RemoveFile(link.string(), &reason)) << reason;
  fs::remove(link);
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "30,50", &reason)) << reason;
  EXPECT_TRUE(common_util::RemoveFile(file_.string(), &reason)) << reason;
  EXPECT_TRUE(common_util::RemoveFile(file_.string(), &reason)) << reason;
  EXPECT_EQ(std::vector<std::string>{}, Names(directory_));
  fs::create_directories(file_ / "inside");
  EXPECT_FALSE(common_util::RemoveFile(file_.string(), &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_TRUE(fs::is_directory(file_ / "inside"));
}

TEST_F(ReplaceFileTest, AFileInTheWayFailsWithItsReasonAndKeepsIt)
{
  fs::create_directories(file_);  // a directory where the file should be
  std::string reason;
  EXPECT_FALSE(common_util::ReplaceFile(file_.string(), "30,50", &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_EQ(std::vector<std::string>{"counters.txt"}, Names(directory_));
}

class InterruptedReplace : public ReplaceFileTest,
  public ::testing::WithParamInterface<WriteFault> {};

TEST_P(InterruptedReplace, LeavesTheOldFileWhole)
{
  std::string reason;
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "30,50", &reason)) << reason;
  velkaron_test::ExpectWriterStopped(GetParam(), [&] {
      std::string ignored;
      common_util::ReplaceFile(file_.string(), "4000,5000", &ignored);
    });
  EXPECT_EQ("30,50", Read(file_));
}

// The controller is killed on every stop: each kill inside a replacement must not leave one more
// temporary file beside the counter or history file for good.
// What a replacement killed before its rename left goes with the next replacement of the file, or
// with its removal: nothing of a removed file stays.
class KilledReplacement : public ReplaceFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledReplacement, ItsTemporaryFileGoesWithTheNextReplacementOrRemoval)
{
  const bool removal = GetParam();
  std::string reason;
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "30,50", &reason)) << reason;
  velkaron_test::ExpectWriterStopped(WriteFault::kKilledBeforeRename, [&] {
      std::string ignored;
      common_util::ReplaceFile(file_.string(), "4000,5000", &ignored);
    });
  if (removal) {
    ASSERT_TRUE(common_util::RemoveFile(file_.string(), &reason)) << reason;
    EXPECT_EQ(std::vector<std::string>{}, Names(directory_));
  } else {
    ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "60,70", &reason)) << reason;
    EXPECT_EQ("60,70", Read(file_));
    EXPECT_EQ(std::vector<std::string>{"counters.txt"}, Names(directory_));
  }
}

INSTANTIATE_TEST_SUITE_P(Next, KilledReplacement, ::testing::Values(false, true),
  [](const ::testing::TestParamInfo<bool> & info) {
    return info.param ? "Removal" : "Replacement";
  });

// A site may keep a file on another disk behind a link: the file it points to is replaced, the
// link stays.
TEST_F(ReplaceFileTest, ALinkedFileIsReplacedBehindItsLink)
{
  const fs::path target = directory_ / "persistent" / "counters.txt";
  std::string reason;
  ASSERT_TRUE(common_util::ReplaceFile(target.string(), "30,50", &reason)) << reason;
  fs::create_symlink(target, file_);
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "60,70", &reason)) << reason;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file_)));
  EXPECT_EQ("60,70", Read(target));
}

// The links a site may put in place of a file: each must stay a link, with the new content in
// the file at its end (also one not written yet, e.g. on a disk set up before the first write).
struct LinkCase
{
  const char * name;
  // Sets up `link` leading (maybe through another link) to `target`.
  void (*make)(const fs::path & link, const fs::path & target);
  bool target_exists;
};

void PrintTo(const LinkCase & link, std::ostream * os)
{
  *os << link.name;
}

class LinkedReplace : public ReplaceFileTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedReplace, TheFileAtTheEndOfTheLinkGetsTheContent)
{
  const fs::path target = directory_ / "persistent" / "counters.txt";
  fs::create_directories(target.parent_path());
  std::string reason;
  if (GetParam().target_exists) {
    ASSERT_TRUE(common_util::ReplaceFile(target.string(), "30,50", &reason)) << reason;
  }
  GetParam().make(file_, target);
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "60,70", &reason)) << reason;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file_))) << "the link was replaced by a file";
  EXPECT_EQ("60,70", Read(target));
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedReplace, ::testing::Values(
    LinkCase{"LinkToALink", [](const fs::path & link, const fs::path & target) {
        fs::create_symlink(target, link.string() + ".via");
        fs::create_symlink(link.string() + ".via", link);
      }, true},
    LinkCase{"LinkToAFileNotWrittenYet", [](const fs::path & link, const fs::path & target) {
        fs::create_symlink(target, link);
      }, false},
    LinkCase{"RelativeLinkToAFileNotWrittenYet",
      [](const fs::path & link, const fs::path & target) {
        fs::create_symlink(fs::path("persistent") / target.filename(), link);
      }, false}),
  [](const ::testing::TestParamInfo<LinkCase> & info) {return std::string(info.param.name);});

// What a replacement writes through a link is what a read through the same link gives back, and
// what a removal through it then takes away, also for a relative link that steps back out of a
// folder not made yet.
TEST_F(ReplaceFileTest, AReplacementAndARemovalThroughALinkReachTheFileAReadReaches)
{
  fs::create_directories(directory_ / "persistent");
  fs::create_symlink(fs::path("later") / ".." / "persistent" / "counters.txt", file_);
  std::string reason;
  const bool written = common_util::ReplaceFile(file_.string(), "60,70", &reason);
  const std::string read = Read(file_);
  const bool removed = common_util::RemoveFile(file_.string(), &reason);
  const bool left = fs::exists(directory_ / "persistent" / "counters.txt");

  if (written) {
    EXPECT_EQ("60,70", read) << "the replacement wrote a file a read through the link misses";
  }
  if (removed) {
    EXPECT_FALSE(left) << "the removal reported success and left the file written through the link";
  }
}

// A link that leads round in a circle names no file: nothing is written anywhere.
TEST_F(ReplaceFileTest, ALinkLoopFailsAndWritesNothing)
{
  fs::create_directories(directory_);
  fs::create_symlink(directory_ / "other", file_);
  fs::create_symlink(file_, directory_ / "other");
  std::string reason;
  EXPECT_FALSE(common_util::ReplaceFile(file_.string(), "30,50", &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(2u, Names(directory_).size());
}

// A file whose name is another's with ".tmp" added is a file of its own: replacing the other
// one must neither overwrite nor remove it.
TEST_F(ReplaceFileTest, AFileNamedLikeTheTemporaryFileIsKept)
{
  const fs::path neighbour = file_.string() + ".tmp";
  std::string reason;
  ASSERT_TRUE(common_util::ReplaceFile(neighbour.string(), "kept", &reason)) << reason;
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "30,50", &reason)) << reason;
  EXPECT_EQ("30,50", Read(file_));
  EXPECT_TRUE(fs::exists(neighbour)) << "the file " << neighbour << " was taken as a temporary";
  EXPECT_EQ("kept", Read(neighbour));
}

// A site may have narrowed (or widened for its group) the file's permissions: a replacement
// keeps them, as the truncating writes of earlier builds did.
TEST_F(ReplaceFileTest, AReplacementKeepsThePermissionsOfTheOldFile)
{
  std::string reason;
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "30,50", &reason)) << reason;
  const fs::perms site = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
    fs::perms::group_write;
  fs::permissions(file_, site);
  ASSERT_TRUE(common_util::ReplaceFile(file_.string(), "60,70", &reason)) << reason;
  EXPECT_EQ(0660, static_cast<int>(fs::status(file_).permissions())) << std::oct <<
    "mode 0" << static_cast<int>(fs::status(file_).permissions());
}

std::atomic<int> g_flushed_temporaries{0};

// An empty path names no file: nothing is written, not even a temporary file in the working
// directory (a checkout, when started by hand).
TEST_F(ReplaceFileTest, AnEmptyPathWritesNothingInTheWorkingDirectory)
{
  fs::create_directories(directory_);
  const fs::path previous = fs::current_path();
  fs::current_path(directory_);
  g_flushed_temporaries = 0;
  common_util::SetReplaceFileHook([](const std::string &) {++g_flushed_temporaries;});
  std::string reason;
  const bool written = common_util::ReplaceFile(
    common_util::ResolveConfiguredPath(""), "30,50", &reason);
  common_util::SetReplaceFileHook(nullptr);
  fs::current_path(previous);
  EXPECT_FALSE(written);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(0, g_flushed_temporaries.load()) << "a temporary file was written in the working "
    "directory";
  EXPECT_EQ(std::vector<std::string>{}, Names(directory_));
}

INSTANTIATE_TEST_SUITE_P(Faults, InterruptedReplace,
  ::testing::Values(WriteFault::kKilledBeforeRename, WriteFault::kDiskFull),
  ::testing::PrintToStringParamName());

}  // namespace

namespace
{

namespace fs = std::filesystem;

// A ".." after a linked directory goes up from where the link leads, as every reader of the path
// (the kernel) takes it: a data directory kept on another disk behind a link, with a file named
// "../x" below it. The replacement must land in the file a later read of the same path opens.
struct DotDotCase
{
  const char * name;
  // Below `root`: sets up the links and returns the path given to the writer.
  fs::path (*make)(const fs::path & root);
};

void PrintTo(const DotDotCase & dot_dot, std::ostream * os)
{
  *os << dot_dot.name;
}

class DotDotReplace : public ::testing::TestWithParam<DotDotCase>
{
protected:
  void SetUp() override
  {
    root_ = common_util::ResolveFixedPath(
      std::string("/replace_file/DotDot.") + GetParam().name);
    fs::remove_all(root_);
    fs::create_directories(root_ / "disk" / "data");
    fs::create_symlink(fs::path("disk") / "data", root_ / "data");  // root/data -> disk/data
  }

  fs::path root_;
};

TEST_P(DotDotReplace, AReadOfTheSamePathFindsTheNewContent)
{
  const fs::path given = GetParam().make(root_);
  std::string reason;
  ASSERT_TRUE(common_util::ReplaceFile(given.string(), "30,50", &reason)) << reason;
  ASSERT_TRUE(common_util::ReplaceFile(given.string(), "60,70", &reason)) << reason;
  std::ifstream in(given, std::ios::binary);
  const std::string read{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ("60,70", read) << "a read of " << given << " opens " <<
    fs::weakly_canonical(given) << ", the writer wrote elsewhere";
}

INSTANTIATE_TEST_SUITE_P(Links, DotDotReplace, ::testing::Values(
    DotDotCase{"DotDotAfterALinkedDirectory", [](const fs::path & root) {
        fs::create_directories(root / "disk" / "counters");
        // The kernel: root/disk/data/../counters = root/disk/counters.
        return root / "data" / ".." / "counters" / "counters.txt";
      }},
    DotDotCase{"RelativeLinkWithDotDotInALinkedDirectory", [](const fs::path & root) {
        fs::create_directories(root / "disk" / "persistent");
        fs::create_symlink(fs::path("..") / "persistent" / "counters.txt",
          root / "disk" / "data" / "counters.txt");
        // The kernel: root/disk/data/../persistent/counters.txt.
        return root / "data" / "counters.txt";
      }}),
  [](const ::testing::TestParamInfo<DotDotCase> & info) {return std::string(info.param.name);});

// A site sets the files' owner and group for its own tools (a group with mode 0660): a
// replacement keeps them, as the truncating writes of earlier builds did (same file, same owner).
TEST(ReplaceFileOwner, AReplacementKeepsTheOwnerAndGroupOfTheOldFile)
{
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root gives a file to another owner";
  }
  const fs::path directory = common_util::ResolveFixedPath("/replace_file/Owner");
  fs::remove_all(directory);
  const fs::path file = directory / "counters.txt";
  std::string reason;
  ASSERT_TRUE(common_util::ReplaceFile(file.string(), "30,50", &reason)) << reason;
  ASSERT_EQ(0, ::chown(file.c_str(), 4242, 4343));
  ASSERT_TRUE(common_util::ReplaceFile(file.string(), "60,70", &reason)) << reason;
  struct stat after {};
  ASSERT_EQ(0, ::stat(file.c_str(), &after));
  EXPECT_EQ(4242u, after.st_uid);
  EXPECT_EQ(4343u, after.st_gid);
}

// A new file gets the permissions the process's umask allows, as the streams of earlier builds
// created it: a site that keeps its data private (umask 077) gets no world-readable file.
TEST(ReplaceFileUmask, ANewFileFollowsTheUmask)
{
  const fs::path directory = common_util::ResolveFixedPath("/replace_file/Umask");
  fs::remove_all(directory);
  const fs::path file = directory / "counters.txt";
  const mode_t previous = ::umask(077);
  std::string reason;
  const bool written = common_util::ReplaceFile(file.string(), "30,50", &reason);
  ::umask(previous);
  ASSERT_TRUE(written) << reason;
  EXPECT_EQ(0600, static_cast<int>(fs::status(file).permissions())) << std::oct << "mode 0" <<
    static_cast<int>(fs::status(file).permissions());
}

}  // namespace

namespace
{

// What is put under the name of a new file, before its write or during it (before its rename).
enum class Thing { kNothing, kFile, kFolder, kLink };
struct NewFileCase
{
  const char * name;
  Thing thing;
  bool during_the_write;
};

void PrintTo(const NewFileCase & c, std::ostream * os) {*os << c.name;}

fs::path g_new_file_target;
Thing g_new_file_thing = Thing::kNothing;

void Put(const fs::path & path, Thing thing)
{
  if (thing == Thing::kFile) {
    std::ofstream(path, std::ios::binary) << "theirs";
  } else if (thing == Thing::kFolder) {
    fs::create_directories(path / "inside");
  } else if (thing == Thing::kLink) {
    fs::create_symlink(path.parent_path() / "elsewhere", path);
  }
}

void PutBeforeTheRename(const std::string & path)
{
  if (fs::path(path) == g_new_file_target) {
    Put(g_new_file_target, g_new_file_thing);
  }
}

class NewFile : public ReplaceFileTest, public ::testing::WithParamInterface<NewFileCase> {};

// A new file is written whole where nothing is; whatever is under its name, from before or put
// there while it is written, is kept as it is, nothing is followed through a link, and no
// temporary file stays.
TEST_P(NewFile, IsWrittenOnlyWhereNothingIs)
{
  using common_util::NewFileStatus;
  const NewFileCase & c = GetParam();
  fs::create_directories(directory_);
  if (c.during_the_write) {
    g_new_file_target = fs::weakly_canonical(file_);
    g_new_file_thing = c.thing;
    common_util::SetReplaceFileHook(PutBeforeTheRename);
  } else {
    Put(file_, c.thing);
  }
  std::string reason;
  const NewFileStatus status = common_util::WriteNewFile(file_.string(), "30,50", &reason);
  common_util::SetReplaceFileHook(nullptr);

  if (c.thing == Thing::kNothing) {
    EXPECT_EQ(NewFileStatus::kWritten, status) << reason;
    EXPECT_EQ("30,50", Read(file_));
  } else {
    EXPECT_EQ(NewFileStatus::kTaken, status);
    EXPECT_FALSE(reason.empty());
  }
  if (c.thing == Thing::kFile) {
    EXPECT_EQ("theirs", Read(file_));
  } else if (c.thing == Thing::kFolder) {
    EXPECT_TRUE(fs::is_directory(file_ / "inside"));
  } else if (c.thing == Thing::kLink) {
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file_)));
    EXPECT_FALSE(fs::exists(directory_ / "elsewhere")) << "written through the link";
  }
  for (const std::string & name : Names(directory_)) {
    EXPECT_EQ(std::string::npos, name.find(common_util::kReplaceFileTemporarySuffix)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Names, NewFile, ::testing::Values(
    NewFileCase{"NothingThere", Thing::kNothing, false},
    NewFileCase{"AFileBefore", Thing::kFile, false},
    NewFileCase{"AFolderBefore", Thing::kFolder, false},
    NewFileCase{"ALinkBefore", Thing::kLink, false},
    NewFileCase{"AFileDuringTheWrite", Thing::kFile, true},
    NewFileCase{"AFolderDuringTheWrite", Thing::kFolder, true},
    NewFileCase{"ALinkDuringTheWrite", Thing::kLink, true}),
  [](const ::testing::TestParamInfo<NewFileCase> & info) {return info.param.name;});

}  // namespace

// A file system that cannot refuse to replace in a rename (it fails such a rename as unsupported),
// made by the test in place of the system's calls while `g_no_replace_unsupported` holds; a step
// of another writer may run just before the call the writer falls back to for putting the file
// under its name (a plain rename or a link), after any look it took.
std::atomic<bool> g_no_replace_unsupported{false};
std::function<void(const char * to)> g_before_plain_rename;

void BeforeTheFallback(const char * to)
{
  if (g_no_replace_unsupported && g_before_plain_rename) {
    std::exchange(g_before_plain_rename, {})(to);
  }
}

extern "C" int renameat2(int from_dir, const char * from, int to_dir, const char * to,
  unsigned int flags) noexcept
{
  if (g_no_replace_unsupported && (flags & RENAME_NOREPLACE) != 0) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

extern "C" int rename(const char * from, const char * to) noexcept
{
  BeforeTheFallback(to);
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int linkat(int from_dir, const char * from, int to_dir, const char * to,
  int flags) noexcept
{
  BeforeTheFallback(to);
  return static_cast<int>(::syscall(SYS_linkat, from_dir, from, to_dir, to, flags));
}

namespace
{

// On such a file system a new file is still never written over anything: not over what was there
// before, nor over what another writer puts under its name between the writer's look and its
// rename; and no temporary file stays either way.
struct NoReplaceUnsupportedCase
{
  const char * name;
  Thing before;
  Thing between_the_look_and_the_rename;
};

void PrintTo(const NoReplaceUnsupportedCase & c, std::ostream * os) {*os << c.name;}

class NewFileWhereNoReplaceIsUnsupported : public ReplaceFileTest,
  public ::testing::WithParamInterface<NoReplaceUnsupportedCase>
{
protected:
  void TearDown() override
  {
    g_no_replace_unsupported = false;
    g_before_plain_rename = nullptr;
  }
};

TEST_P(NewFileWhereNoReplaceIsUnsupported, IsWrittenOnlyWhereNothingIs)
{
  using common_util::NewFileStatus;
  const NoReplaceUnsupportedCase & c = GetParam();
  fs::create_directories(directory_);
  Put(file_, c.before);
  const Thing between = c.between_the_look_and_the_rename;
  const std::string target = fs::weakly_canonical(file_).string();
  g_before_plain_rename = [between, target](const char * to) {
      if (target == to) {
        Put(target, between);
      }
    };
  g_no_replace_unsupported = true;
  std::string reason;
  const NewFileStatus status = common_util::WriteNewFile(file_.string(), "30,50", &reason);
  g_no_replace_unsupported = false;

  const Thing there = c.before != Thing::kNothing ? c.before : between;
  if (there == Thing::kNothing) {
    EXPECT_EQ(NewFileStatus::kWritten, status) << reason;
    EXPECT_EQ("30,50", Read(file_));
  } else {
    EXPECT_EQ(NewFileStatus::kTaken, status);
  }
  if (there == Thing::kFile) {
    EXPECT_EQ("theirs", Read(file_)) << "written over what another writer put there";
  }
  for (const std::string & name : Names(directory_)) {
    EXPECT_EQ(std::string::npos, name.find(common_util::kReplaceFileTemporarySuffix)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Names, NewFileWhereNoReplaceIsUnsupported, ::testing::Values(
    NoReplaceUnsupportedCase{"NothingThere", Thing::kNothing, Thing::kNothing},
    NoReplaceUnsupportedCase{"AFileBefore", Thing::kFile, Thing::kNothing},
    NoReplaceUnsupportedCase{"AFolderBefore", Thing::kFolder, Thing::kNothing},
    NoReplaceUnsupportedCase{"AFileBetweenTheLookAndTheRename", Thing::kNothing, Thing::kFile}),
  [](const ::testing::TestParamInfo<NoReplaceUnsupportedCase> & info) {
    return info.param.name;
  });

}  // namespace
