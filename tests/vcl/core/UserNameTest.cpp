// GetUserNameA: the effective user's name, the size rules, and long names read from a
// user database of the test's own (nss_wrapper) in a process of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/Process.h"
#include "support/TempFiles.h"
#include "vcl/core/Windows.h"

namespace {

namespace fs = std::filesystem;

std::string EffectiveUser() {
  // Looks up the effective uid, not the real one. When there is no entry it returns an empty
  // string, which the first test treats as a failed precondition.
  const passwd* Pw = ::getpwuid(::geteuid());
  return Pw ? Pw->pw_name : "";
}

TEST(GetUserName, GivesTheEffectiveUsersName) {
  const std::string Expected = EffectiveUser();
  ASSERT_FALSE(Expected.empty());
  char Buffer[256];
  // The buffer is filled with '#', not zeros, so a terminating null is seen only if GetUserNameA
  // writes one.
  std::memset(Buffer, '#', sizeof Buffer);
  std::uint32_t Size = sizeof Buffer;
  ASSERT_TRUE(vcl::GetUserNameA(Buffer, &Size));
  EXPECT_EQ(std::string(Buffer), Expected);
  // On success, Size comes back as the name's length plus one, with the null counted.
  EXPECT_EQ(Size, Expected.size() + 1);
}

TEST(GetUserName, NameAndNullExactlyFilling) {
  const std::string Expected = EffectiveUser();
  // A capacity of exactly length + 1 is the smallest that succeeds. The string's last byte must
  // become the null.
  std::string Buffer(Expected.size() + 1, '#');
  std::uint32_t Size = static_cast<std::uint32_t>(Buffer.size());
  ASSERT_TRUE(vcl::GetUserNameA(Buffer.data(), &Size));
  EXPECT_EQ(Buffer, Expected + '\0');
  EXPECT_EQ(Size, Expected.size() + 1);
}

TEST(GetUserName, TooSmallBufferFailsAndIsLeftAlone) {
  const std::string Expected = EffectiveUser();
  // Every capacity is at least one short of length + 1: the bare length, 1 and 0. Each call must
  // fail, leave the buffer untouched and report the room it needs.
  for (std::uint32_t Capacity : {static_cast<std::uint32_t>(Expected.size()), 1u, 0u}) {
    SCOPED_TRACE(Capacity);
    char Buffer[64];
    std::memset(Buffer, '#', sizeof Buffer);
    std::uint32_t Size = Capacity;
    EXPECT_FALSE(vcl::GetUserNameA(Buffer, &Size));
    EXPECT_TRUE(std::all_of(std::begin(Buffer), std::end(Buffer), [](char C) { return C == '#'; }));
    EXPECT_EQ(Size, Expected.size() + 1);  // the room it needs
  }
}

// ---- long names, through the hub's call pattern in a process of its own

constexpr const char* NssWrapper = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";

// Captured says whether the probe's call, made with 256 zeroed bytes and a capacity of 255, is
// expected to get the name.
struct TLongNameCase {
  std::size_t Length;
  bool Captured;
  friend void PrintTo(const TLongNameCase& C, std::ostream* Os) { *Os << C.Length << " characters"; }
};

class GetUserNameLong : public ::testing::TestWithParam<TLongNameCase> {
 protected:
  quarvel_test::TTempDir Dir;
};

TEST_P(GetUserNameLong, HubCallCapturesUpTo254Characters) {
  if (!fs::exists(NssWrapper)) GTEST_SKIP() << NssWrapper << " is missing (Debian package libnss-wrapper)";
  // A name of n characters needs n + 1 bytes, so 254 characters fit a capacity of 255 and 255 do
  // not. The passwd line gives the test's own euid and egid to that name, and the group file names
  // that gid.
  const std::string Name(GetParam().Length, 'q');
  const unsigned Uid = ::geteuid(), Gid = ::getegid();
  quarvel_test::WriteBytes(Dir / "passwd", Name + ":x:" + std::to_string(Uid) + ":" + std::to_string(Gid) +
                                               ":Long Name:/nonexistent:/bin/sh\n");
  quarvel_test::WriteBytes(Dir / "group", "longgroup:x:" + std::to_string(Gid) + ":\n");

  // The probe runs as a process of its own, with the wrapper preloaded and pointed at the two
  // files, so its user database maps the euid to the long name.
  quarvel_test::TRunResult R = quarvel_test::RunProcess(
      {QUARVEL_VCL_PROBE, "username"},
      {.Env = {{"LD_PRELOAD", NssWrapper},
       {"NSS_WRAPPER_PASSWD", Dir / "passwd"},
       {"NSS_WRAPPER_GROUP", Dir / "group"},
       // The sanitizer runtime wants to come first; the preloaded wrapper is harmless.
               {"ASAN_OPTIONS", "verify_asan_link_order=0"}}});
  ASSERT_EQ(R.ExitCode, 0) << R.Out;

  // Reads the probe's first line, "result size zeros", then skips the single line feed, then reads
  // the name from the second line.
  std::istringstream Out(R.Out);
  int Ok = -1;
  unsigned Size = 0;
  long Zeros = -1;
  std::string Got;
  Out >> Ok >> Size >> Zeros;
  Out.ignore(1);
  std::getline(Out, Got);
  if (GetParam().Captured) {
    EXPECT_EQ(Ok, 1);
    EXPECT_EQ(Got, Name);
    EXPECT_EQ(Size, Name.size() + 1);
    // A 256-byte zeroed buffer holding n name bytes and their null has 256 - n zero bytes. For
    // example, 254 characters leave 2.
    EXPECT_EQ(Zeros, 256 - static_cast<long>(Name.size()));
  } else {
    EXPECT_EQ(Ok, 0);
    // Size still equals length + 1. This shows the long name was found and the call failed only
    // for want of room.
    EXPECT_EQ(Size, Name.size() + 1) << "the wrapper's user was not seen";
    EXPECT_EQ(Zeros, 256) << "the buffer was written";
    EXPECT_EQ(Got, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GetUserNameLong,
                         ::testing::Values(TLongNameCase{1, true}, TLongNameCase{254, true},
                                           TLongNameCase{255, false}, TLongNameCase{300, false}),
                         [](const auto& Info) { return "Length" + std::to_string(Info.param.Length); });

}  // namespace
