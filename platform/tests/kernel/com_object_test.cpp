// The reference counting and QueryInterface that every COM object of the
// platform inherits.
#include <windows.h>

#include "kernel/com_object.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The five ids differ only in their last byte, so a match on the leading fields alone would
// confuse them. kIidForeign appears in no Answers list below, which makes it the id that must be
// refused.
DEFINE_GUID(kIidBase, 0x6a2f0b10, 0x1c3d, 0x4e5f, 0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0x01);
DEFINE_GUID(kIidDerived, 0x6a2f0b10, 0x1c3d, 0x4e5f, 0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0x02);
DEFINE_GUID(kIidOther, 0x6a2f0b10, 0x1c3d, 0x4e5f, 0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0x03);
DEFINE_GUID(kIidOptional, 0x6a2f0b10, 0x1c3d, 0x4e5f, 0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0x04);
DEFINE_GUID(kIidForeign, 0x6a2f0b10, 0x1c3d, 0x4e5f, 0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0x05);

struct IBase : IUnknown {
    virtual int STDMETHODCALLTYPE Base() = 0;
};
struct IDerived : IBase {
    virtual int STDMETHODCALLTYPE Derived() = 0;
};
struct IOther : IUnknown {
    virtual int STDMETHODCALLTYPE Other() = 0;
};
struct IOptional : IUnknown {
    virtual int STDMETHODCALLTYPE Optional() = 0;
};

// Three interfaces, one of which stands for its base too; the optional one
// is answered only when the object is made with it.
class Object final : public platform::ComObject<platform::Answers<IDerived, kIidDerived, kIidBase>,
                         platform::Answers<IOther, kIidOther>, platform::Answers<IOptional, kIidOptional>> {
public:
    // The caller owns the counter behind deleted, and it must outlive the object because the
    // destructor writes to it.
    Object(int* deleted, bool optional)
        : deleted_(deleted)
        , optional_(optional)
    {
    }
    ~Object() override { ++*deleted_; }
    int STDMETHODCALLTYPE Base() override { return 1; }
    int STDMETHODCALLTYPE Derived() override { return 2; }
    int STDMETHODCALLTYPE Other() override { return 3; }
    int STDMETHODCALLTYPE Optional() override { return 4; }

private:
    // Filters the ids from the Answers lists and adds none. kIidForeign gets true here and is
    // still refused, since no list holds it. With optional_ false, kIidOptional is the one id
    // turned down.
    bool Offers(REFIID riid) const override { return riid != kIidOptional || optional_; }

    int* deleted_;
    bool optional_;
};

// An object that something else owns: the last Release leaves it alive.
class Kept final : public platform::ComObject<platform::Answers<IOther, kIidOther>> {
public:
    Kept(int* lastReleases, int* deleted)
        : lastReleases_(lastReleases)
        , deleted_(deleted)
    {
    }
    ~Kept() override { ++*deleted_; }
    int STDMETHODCALLTYPE Other() override { return 3; }

private:
    // Overriding this hook replaces the deletion at count zero. The override just counts the call,
    // so whoever made the object has to delete it.
    void LastReleased() override { ++*lastReleases_; }

    int* lastReleases_;
    int* deleted_;
};

struct QueryCase {
    const char* name;
    const GUID* iid;
    bool optional; // the object is made with the optional interface
    HRESULT expected;
    // The test calls Base() for both kIidBase and kIidDerived, so their rows expect 1, not the 2
    // that Derived() returns.
    int answer; // what the interface's own method returns (0: IUnknown, or refused)
};

void PrintTo(const QueryCase& c, std::ostream* os)
{
    *os << c.name;
}

class ComObjectQuery : public ::testing::TestWithParam<QueryCase> { };

TEST_P(ComObjectQuery, AnswersItsInterfacesAndRefusesTheRest)
{
    const QueryCase& c = GetParam();
    int deleted = 0;
    // A new object starts with one reference, held by this test until the final Release.
    auto* object = new Object(&deleted, c.optional);
    // A non-null start value makes it visible that a refusal writes nullptr, rather than leaving
    // the pointer as it was.
    void* got = reinterpret_cast<void*>(0x1);
    ASSERT_EQ(object->QueryInterface(*c.iid, &got), c.expected);
    if (FAILED(c.expected)) {
        EXPECT_EQ(got, nullptr) << "a refusal clears the pointer";
        // The creation reference plus this one makes 2. A reference leaked by the refused query
        // would show as 3.
        EXPECT_EQ(object->AddRef(), 2u) << "a refusal takes no reference";
        object->Release();
    } else {
        ASSERT_NE(got, nullptr);
        // Each of these interfaces begins with the IUnknown methods, so the untyped result can be
        // used as IUnknown whichever id was asked for.
        auto* unknown = static_cast<IUnknown*>(got);
        // One reference from creation, one from the query and one from this call make 3. The
        // Release that follows brings it back to 2.
        EXPECT_EQ(unknown->AddRef(), 3u) << "the answer holds a reference";
        unknown->Release();
        if (*c.iid == kIidBase || *c.iid == kIidDerived) {
            // Compares addresses as well as behaviour: Object has several base interfaces at
            // different addresses, and each id must give the pointer of its own one.
            EXPECT_EQ(got, static_cast<IDerived*>(object));
            EXPECT_EQ(static_cast<IBase*>(got)->Base(), c.answer);
        } else if (*c.iid == kIidOther) {
            EXPECT_EQ(got, static_cast<IOther*>(object));
            EXPECT_EQ(static_cast<IOther*>(got)->Other(), c.answer);
        } else if (*c.iid == kIidOptional) {
            EXPECT_EQ(got, static_cast<IOptional*>(object));
            EXPECT_EQ(static_cast<IOptional*>(got)->Optional(), c.answer);
        }
        // Every interface gives the same IUnknown: the object's identity.
        void* identity = nullptr;
        ASSERT_EQ(unknown->QueryInterface(IID_IUnknown, &identity), S_OK);
        // Object inherits IUnknown along three paths, so a direct cast would be ambiguous. The
        // route through IDerived, the first in the list, names the one that serves as identity.
        EXPECT_EQ(identity, static_cast<IUnknown*>(static_cast<IDerived*>(object)));
        static_cast<IUnknown*>(identity)->Release();
        // The identity reference is already returned, so giving back the queried one leaves only
        // the creation reference: 2 becomes 1.
        EXPECT_EQ(unknown->Release(), 1u);
    }
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(deleted, 1);
}

// The two kIidOptional rows differ only in the flag, so the flag alone turns S_OK into
// E_NOINTERFACE.
INSTANTIATE_TEST_SUITE_P(Interfaces, ComObjectQuery,
    ::testing::Values(QueryCase { "Unknown", &IID_IUnknown, false, S_OK, 0 },
        QueryCase { "OwnInterface", &kIidDerived, false, S_OK, 1 },
        QueryCase { "BaseOfAnInterface", &kIidBase, false, S_OK, 1 },
        QueryCase { "SecondInterface", &kIidOther, false, S_OK, 3 },
        QueryCase { "OptionalWhenOffered", &kIidOptional, true, S_OK, 4 },
        QueryCase { "OptionalWhenNotOffered", &kIidOptional, false, E_NOINTERFACE, 0 },
        QueryCase { "ForeignInterface", &kIidForeign, true, E_NOINTERFACE, 0 }),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

TEST(ComObject, NullResultPointerIsRefused)
{
    int deleted = 0;
    auto* object = new Object(&deleted, true);
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(object->QueryInterface(kIidOther, nullptr), E_POINTER);
    EXPECT_EQ(object->Release(), 0u) << "no reference was taken";
    EXPECT_EQ(deleted, 1);
}

TEST(ComObject, CountsAndDeletesAtTheLastRelease)
{
    int deleted = 0;
    auto* object = new Object(&deleted, false);
    EXPECT_EQ(object->AddRef(), 2u);
    // The call goes through a second interface of the same object, yet it continues from 2 to 3. A
    // count per interface would not.
    EXPECT_EQ(static_cast<IOther*>(object)->AddRef(), 3u) << "one count for every interface";
    EXPECT_EQ(static_cast<IOther*>(object)->Release(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(deleted, 1);
}

TEST(ComObject, LastReleaseHookDecidesTheObjectsFate)
{
    int lastReleases = 0, deleted = 0;
    auto* kept = new Kept(&lastReleases, &deleted);
    kept->AddRef();
    EXPECT_EQ(kept->Release(), 1u);
    EXPECT_EQ(lastReleases, 0);
    EXPECT_EQ(kept->Release(), 0u);
    EXPECT_EQ(lastReleases, 1);
    // This must be an ASSERT, because the lines below use the object and would touch freed memory
    // had it been deleted.
    ASSERT_EQ(deleted, 0) << "the hook, not the count, decides";
    // The count stands at 0 after the last release, so the next AddRef starts again at 1.
    EXPECT_EQ(kept->AddRef(), 1u) << "the owner may hand it out again";
    // Deletes directly although the count is 1; Release would merely call the hook again.
    delete kept;
    EXPECT_EQ(deleted, 1);
}

TEST(ComObject, CountsFromManyThreadsAtOnce)
{
    int deleted = 0;
    auto* object = new Object(&deleted, false);
    // Together the threads make 160000 pairs of AddRef and Release on one count.
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([object] {
            for (int i = 0; i < kRounds; ++i) {
                // The creation reference stays held throughout, so a correct count cannot reach 0
                // while threads run. A lost update would end in an early deletion or a wrong final
                // count.
                object->AddRef();
                object->Release();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(deleted, 0);
    // With all pairs balanced the count is back at 1, so this gives 2, and the two releases below
    // end the object.
    EXPECT_EQ(object->AddRef(), 2u);
    object->Release();
    object->Release();
    EXPECT_EQ(deleted, 1);
}

} // namespace
