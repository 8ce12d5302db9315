// Keeps the engine library non-empty until its first subsystem lands.
namespace Engine { int PlaceholderSymbol = 0; }
