// The scene loader's progress handler of the show: every loading step of a
// scene pack goes to the application's loading screen.
#pragma once

#include <Engine/Scene.h>
#include <Engine/ScreensaverServices.h>

class ShowLoadingProgress final : public Scene::CLoadingProgressHandler {
public:
    explicit ShowLoadingProgress(CSceneLoadingProgressHandler* screen)
        : screen(screen)
    {
    }
    void OnLoadingProgress(int index, unsigned total) override { screen->OnLoadingProgress(unsigned(index), total); }

private:
    CSceneLoadingProgressHandler* screen;
};
