// Direct3DCreate9: placeholder until the OpenGL device lands.
#include <d3d9.h>

extern "C" IDirect3D9* WINAPI Direct3DCreate9(UINT)
{
    return nullptr;
}
