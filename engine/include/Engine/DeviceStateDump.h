// A snapshot of the device's state written as files into a folder, for the
// diagnosis of one draw call.
#pragma once

#include <d3d9.h>

#include <cstdio>
#include <string>

void DumpDeviceState(const std::string& folder);
void WriteRenderStates(const std::string& path);
void WriteTextureStageStates(const std::string& path);
void WriteMatrices(const std::string& path);
void SaveTextures(const std::string& folder);
void WriteMaterial(const std::string& path);
void WriteShaders(const std::string& path);
void WriteMatrix(FILE* file, const D3DMATRIX& matrix);

std::string RenderStateDumpName(DWORD state);
std::string RenderStateDumpValue(DWORD state, DWORD value);
std::string TextureStageStateDumpName(DWORD type);
std::string TextureStageStateDumpValue(DWORD value, DWORD type);
std::string SamplerStateDumpName(DWORD type);
std::string SamplerStateDumpValue(DWORD type, DWORD value);
std::string TransformTypeName(DWORD type);
std::string MatrixToText(const float values[16]);
