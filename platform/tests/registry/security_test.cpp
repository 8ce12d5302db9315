// Security identifiers and token membership.
#include <windows.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

struct MembershipCase {
    const char* label;
    SID_IDENTIFIER_AUTHORITY authority;
    // Says how many of sub0 and sub1 belong to the identifier; with 1, sub1 is still passed but is
    // no part of it.
    BYTE count;
    DWORD sub0, sub1;
    int member; // 1, 0, or -1 for "only the root user"
};

// The last two rows take the Administrators identifier apart: the same two numbers under another
// authority, and its last number without the domain before it. Both expect 0, so a check that
// compares only part of an identifier fails here.
const MembershipCase kMembership[] = {
    { "Administrators", SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, -1 },
    { "Users", SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 1 },
    { "Everyone", SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID, 0, 1 },
    { "Guests", SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_GUESTS, 0 },
    { "AdministratorsRidUnderAnotherAuthority", SECURITY_LOCAL_SID_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID,
        DOMAIN_ALIAS_RID_ADMINS, 0 },
    { "AdministratorsRidAlone", SECURITY_NT_AUTHORITY, 1, DOMAIN_ALIAS_RID_ADMINS, 0, 0 },
};

class SecurityMembership : public ::testing::TestWithParam<MembershipCase> { };

TEST_P(SecurityMembership, AnswersForTheCallersOwnToken)
{
    const MembershipCase& c = GetParam();
    SID_IDENTIFIER_AUTHORITY authority = c.authority;
    PSID sid = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&authority, c.count, c.sub0, c.sub1, 0, 0, 0, 0, 0, 0, &sid));
    // 2 is neither TRUE nor FALSE, so a call that reports success without writing its answer
    // matches neither expectation.
    BOOL member = 2;
    ASSERT_TRUE(CheckTokenMembership(nullptr, sid, &member));
    // A case of -1 is settled at run time: 1 when the effective user id is 0, otherwise 0.
    BOOL expected = c.member < 0 ? (geteuid() == 0) : c.member;
    EXPECT_EQ(member, expected);
    EXPECT_EQ(FreeSid(sid), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Security, SecurityMembership, ::testing::ValuesIn(kMembership),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Security, BadArgumentsFailWithAnError)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    // This call makes identifiers of at most eight sub-authorities, so a count of nine is refused.
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(AllocateAndInitializeSid(nullptr, 1, 0, 0, 0, 0, 0, 0, 0, 0, &sid));

    ASSERT_TRUE(
        AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &sid));
    BOOL member = FALSE;
    // A null handle stands for the caller's own token, so the bad handle has to be some other
    // value.
    EXPECT_FALSE(CheckTokenMembership(reinterpret_cast<HANDLE>(0x1234), sid, &member));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CheckTokenMembership(nullptr, nullptr, &member));
    EXPECT_FALSE(CheckTokenMembership(nullptr, sid, nullptr));

    PSID same = nullptr, other = nullptr;
    // The count of 2 ends the identifier before the sevens, so it has to equal sid, which was made
    // with zeros there.
    ASSERT_TRUE(AllocateAndInitializeSid(
        &nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 7, 7, 7, 7, 7, 7, &same));
    ASSERT_TRUE(AllocateAndInitializeSid(
        &nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0, &other));
    EXPECT_TRUE(EqualSid(sid, same)); // unused sub-authorities do not count
    EXPECT_FALSE(EqualSid(sid, other));
    for (PSID s : { sid, same, other })
        FreeSid(s);
}

} // namespace
