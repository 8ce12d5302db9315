// The typed reader of the units' Lua methods. A method takes its arguments
// off the top of the stack, last first, and stops at the first one of the
// wrong kind: that one and those before it stay on the stack. Extra
// arguments below are left alone, so a call with too many reads the last ones.
// What each kind accepts:
//   float        a number or a numeric string (Lua's coercion)
//   int          the same, kept as a float and then truncated by LuaNumberToInt
//   bool         only true or false
//   std::string  a string or a number
//   T*           a userdata of the bound class T; a userdata of another class,
//                or one whose object is gone, raises the Lua argument error
//   Object*      a "lua_Object" as T* is, that wraps a scene object
#pragma once

#include <Engine/Log.h>
#include <Engine/LuaBinding.h>
#include <Engine/LuaObjects.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <tuple>

inline bool PopLuaArg(lua_State* L, float& out)
{
    return PopLuaFloat(L, out);
}

inline bool PopLuaArg(lua_State* L, int& out)
{
    float value;
    if (!PopLuaFloat(L, value))
        return false;
    out = LuaNumberToInt(value);
    return true;
}

inline bool PopLuaArg(lua_State* L, bool& out)
{
    return PopLuaBool(L, out);
}

inline bool PopLuaArg(lua_State* L, std::string& out)
{
    return PopLuaString(L, out);
}

template <class T> bool PopLuaArg(lua_State* L, T*& out)
{
    return LuaBinding<T>::TryGet(L, out);
}

// A scene object: a "lua_Object" argument that wraps one.
inline bool PopLuaArg(lua_State* L, Object*& out)
{
    lua_Object* wrapper = nullptr;
    if (!LuaBinding<lua_Object>::TryGet(L, wrapper))
        return false;
    out = wrapper->GetSceneObject();
    return out != nullptr;
}

namespace lua_args_detail {
template <size_t N, class Refs> int PopLast(lua_State* L, Refs& refs)
{
    if constexpr (N == 0) {
        return 0;
    } else {
        if (!PopLuaArg(L, std::get<N - 1>(refs)))
            return int(N);
        return PopLast<N - 1>(L, refs);
    }
}
} // namespace lua_args_detail

// Pops the arguments last first: 0 when all were read, else the position
// (from 1) of the first one that was not.
template <class... T> int PopLuaArgs(lua_State* L, T&... out)
{
    std::tuple<T&...> refs(out...);
    return lua_args_detail::PopLast<sizeof...(T)>(L, refs);
}

// What a method logs for a wrong argument: one line whatever the argument
// (a "%d" in it is replaced by the argument's position), or one line per
// argument, the first for argument 1.
class LuaArgMessages {
public:
    LuaArgMessages(const char* any)
        : any(any)
    {
    }
    LuaArgMessages(std::initializer_list<const char*> lines)
    {
        for (const char* line : lines)
            if (count < kMost)
                each[count++] = line;
    }

    void Log(int position) const
    {
        if (!any) {
            if (count > 0)
                LogMessage(&g_Log, "%s", each[position <= count ? position - 1 : count - 1]);
            return;
        }
        const char* mark = std::strstr(any, "%d");
        if (!mark) {
            LogMessage(&g_Log, "%s", any);
            return;
        }
        LogMessage(&g_Log, "%.*s%d%s", int(mark - any), any, position, mark + 2);
    }

private:
    static constexpr int kMost = 8;
    const char* any = nullptr;
    const char* each[kMost] = {};
    int count = 0;
};

// Pops the arguments as PopLuaArgs does and logs the message of the first
// wrong one; true when all were read.
template <class... T> bool ReadLuaArgs(lua_State* L, const LuaArgMessages& messages, T&... out)
{
    const int bad = PopLuaArgs(L, out...);
    if (bad)
        messages.Log(bad);
    return bad == 0;
}
