// Security identifiers and token membership (advapi32), as far as the
// programs ask "is the user an administrator".
#pragma once

#include "minwindef.h"
#include "winerror.h"

// These declarations serve one question: does a token belong to a given group? A caller
// initialises a SID_IDENTIFIER_AUTHORITY from one of the authority macros and passes it with
// relative IDs to AllocateAndInitializeSid. It hands the resulting SID to CheckTokenMembership and
// finally gives it to FreeSid. PSID is an untyped pointer, so the compiler accepts a pointer to
// anything where a SID is expected.
typedef PVOID PSID;

// The six bytes form one big-endian number, so the small authority values below sit in the last
// byte: 0, 0, 0, 0, 0, 5 reads as 5.
typedef struct _SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

// A variable-length record: the sub-authorities run on past the declared array. With two of them a
// SID takes 8 + 2 * 4 = 16 bytes, while sizeof(SID) is 12, so copying by sizeof would cut off the
// second.
typedef struct _SID {
    BYTE Revision;
    // Gives the number of valid SubAuthority entries and so the record's real length; it may not
    // exceed SID_MAX_SUB_AUTHORITIES.
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[1]; // SubAuthorityCount entries
} SID, *PISID;

#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15

// The outer braces initialise the structure and the inner ones its Value array. The macro
// therefore works only as an initialiser of a variable, whose address is then passed on.
#define SECURITY_NULL_SID_AUTHORITY                                                                                    \
    {                                                                                                                  \
        {                                                                                                              \
            0, 0, 0, 0, 0, 0                                                                                           \
        }                                                                                                              \
    }
#define SECURITY_WORLD_SID_AUTHORITY                                                                                   \
    {                                                                                                                  \
        {                                                                                                              \
            0, 0, 0, 0, 0, 1                                                                                           \
        }                                                                                                              \
    }
#define SECURITY_LOCAL_SID_AUTHORITY                                                                                   \
    {                                                                                                                  \
        {                                                                                                              \
            0, 0, 0, 0, 0, 2                                                                                           \
        }                                                                                                              \
    }
#define SECURITY_CREATOR_SID_AUTHORITY                                                                                 \
    {                                                                                                                  \
        {                                                                                                              \
            0, 0, 0, 0, 0, 3                                                                                           \
        }                                                                                                              \
    }
#define SECURITY_NT_AUTHORITY                                                                                          \
    {                                                                                                                  \
        {                                                                                                              \
            0, 0, 0, 0, 0, 5                                                                                           \
        }                                                                                                              \
    }

#define SECURITY_NULL_RID 0x00000000L
// Equal to SECURITY_NULL_RID; only the authority tells the two apart, giving S-1-1-0 for everyone
// and S-1-0-0 for nobody.
#define SECURITY_WORLD_RID 0x00000000L
#define SECURITY_LOCAL_SYSTEM_RID 0x00000012L
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020L
// Used as the second sub-authority, after SECURITY_BUILTIN_DOMAIN_RID. Under
// SECURITY_NT_AUTHORITY, 0x20 is 32 and 0x220 is 544, which makes the administrators group
// S-1-5-32-544.
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220L
#define DOMAIN_ALIAS_RID_USERS 0x00000221L
#define DOMAIN_ALIAS_RID_GUESTS 0x00000222L

extern "C" {
// Only the first nSubAuthorityCount of the eight values count; the rest are passed as 0.
BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
    DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2, DWORD nSubAuthority3, DWORD nSubAuthority4,
    DWORD nSubAuthority5, DWORD nSubAuthority6, DWORD nSubAuthority7, PSID* pSid);
PVOID WINAPI FreeSid(PSID pSid);
BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2);
// The return value tells only whether the check worked; the answer itself is in *IsMember, so both
// must be tested.
BOOL WINAPI CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember);
}
