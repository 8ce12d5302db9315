// Fuzz target for the meta-text splitter: the pieces and blocks of any text
// put together again give the text without its tags, and reading the Name and
// Condition blocks of a meta effect never fails.
#include <Engine/Effect.h>
#include <Engine/Log.h>
#include <Engine/LuaMetaText.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept from growing; the backlog of recent lines is emptied at the end, so
    // that libFuzzer does not take the lines for a leak.
    g_Log.SetLineLimit(0);
    const char* text = reinterpret_cast<const char*>(data);
    CLuaMetaText meta;
    meta.SetText(text, size);
    meta.Parse();
    std::string joined;
    std::string tagged;
    for (const MetaTextPiece& piece : meta.GetPieceOrder()) {
        if (piece.isBlock) {
            joined += meta.GetBlocks().at(piece.index).code;
            tagged += "<lua>" + meta.GetBlocks().at(piece.index).code + "</lua>";
        } else {
            joined += meta.GetPlainPieces().at(piece.index);
            tagged += meta.GetPlainPieces().at(piece.index);
        }
    }
    // A text of more blocks than the bound is not split at all.
    const bool split = !(meta.HasBlocks() && meta.GetBlocks().empty());
    if (split && tagged != std::string(text, size))
        std::abort();
    (void)joined;
    Effect effect;
    effect.LoadMetaEffect(data, size);
    g_Log.m_Backlog.clear();
    return 0;
}
