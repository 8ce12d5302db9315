// Security identifiers and the one membership question the programs ask.
//
// Linux has no tokens; the process's own credentials stand in for the current
// thread's token. Every user is in Everyone and Users. Administrators is the
// root user only: like an administrator's token before elevation, a user who
// could become root through sudo is not yet one.
#include <windows.h>

#include "kernel/handles.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

size_t SidLength(BYTE subAuthorities)
{
    return offsetof(SID, SubAuthority) + subAuthorities * sizeof(DWORD);
}

bool IsValid(const SID* sid)
{
    return sid && sid->Revision == SID_REVISION && sid->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

bool Is(const SID* sid, BYTE authority, std::initializer_list<DWORD> subs)
{
    static const BYTE zeros[5] = {};
    if (sid->SubAuthorityCount != subs.size() || std::memcmp(sid->IdentifierAuthority.Value, zeros, 5) != 0
        || sid->IdentifierAuthority.Value[5] != authority)
        return false;
    size_t i = 0;
    for (DWORD s : subs)
        if (sid->SubAuthority[i++] != s)
            return false;
    return true;
}

} // namespace

extern "C" {

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
    DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2, DWORD nSubAuthority3, DWORD nSubAuthority4,
    DWORD nSubAuthority5, DWORD nSubAuthority6, DWORD nSubAuthority7, PSID* pSid)
{
    if (!pIdentifierAuthority || !pSid || nSubAuthorityCount > 8) {
        platform::kernel::SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* sid = static_cast<SID*>(std::calloc(1, SidLength(8)));
    if (!sid) {
        platform::kernel::SetLastErrorValue(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    sid->Revision = SID_REVISION;
    sid->SubAuthorityCount = nSubAuthorityCount;
    sid->IdentifierAuthority = *pIdentifierAuthority;
    const DWORD subs[8] = { nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3, nSubAuthority4,
        nSubAuthority5, nSubAuthority6, nSubAuthority7 };
    std::memcpy(sid->SubAuthority, subs, nSubAuthorityCount * sizeof(DWORD));
    *pSid = sid;
    return TRUE;
}

PVOID WINAPI FreeSid(PSID pSid)
{
    std::free(pSid);
    return nullptr;
}

BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2)
{
    auto* a = static_cast<const SID*>(pSid1);
    auto* b = static_cast<const SID*>(pSid2);
    if (!IsValid(a) || !IsValid(b)) {
        platform::kernel::SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::kernel::SetLastErrorValue(ERROR_SUCCESS);
    return a->SubAuthorityCount == b->SubAuthorityCount && std::memcmp(a, b, SidLength(a->SubAuthorityCount)) == 0;
}

BOOL WINAPI CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember)
{
    auto* sid = static_cast<const SID*>(SidToCheck);
    if (!IsValid(sid) || !IsMember) {
        platform::kernel::SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (TokenHandle) {
        // No token objects exist here; only "the caller's own token" does.
        platform::kernel::SetLastErrorValue(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    bool root = geteuid() == 0;
    bool member = false;
    if (Is(sid, 1, { SECURITY_WORLD_RID }) || Is(sid, 5, { SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS }))
        member = true;
    else if (Is(sid, 5, { SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS })
        || Is(sid, 5, { SECURITY_LOCAL_SYSTEM_RID }))
        member = root;
    *IsMember = member ? TRUE : FALSE;
    return TRUE;
}

} // extern "C"
