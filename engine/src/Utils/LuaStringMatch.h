// The pattern functions of the Lua states' string table (find, match, gmatch
// and gsub): the Lua pattern language with its work and its nesting held to
// bounds, so that no pattern can run for long inside one call or recurse
// deeper than the C stack allows.
#pragma once

#include <cstddef>

struct lua_State;

// Steps one call may take at most, whatever the state's instruction budget:
// a few dozen per byte of subject and pattern, and a floor for short ones.
// Past it the call fails with "pattern too complex".
size_t LuaMatchStepLimit(size_t subjectSize, size_t patternSize);

// Puts the four functions into the string table on top of the stack.
void SetLuaStringMatchFunctions(lua_State* state);

// A text made of many pieces, joined in the state's own memory (so that its
// limit holds): the pieces wait on top of the Lua stack, merged as they come
// so that only a few are ever waiting; Finish leaves the text there alone.
class LuaTextJoiner {
public:
    explicit LuaTextJoiner(lua_State* state)
        : L(state)
    {
    }
    void Add(const char* data, size_t size);
    // Adds the string or number on top of the stack and pops it.
    void AddTop();
    void Finish();
    size_t Size() const { return total; }

private:
    void Flush();
    void Merge();
    lua_State* L;
    int pieces = 0;
    size_t used = 0;
    size_t total = 0;
    char buffer[128];
};
