// The sound subsystem's services for the application: the listener follows
// the scene's camera, sounds follow their objects, and a released sound
// leaves the registry.
#include "SoundTestSupport.h"

#include <Engine/Camera.h>
#include <Engine/MusicPlayer.h>
#include <Engine/Scene.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/SoundObject.h>
#include <Engine/SoundServices.h>

namespace {

class Services : public OfflineSound {
protected:
    CSoundServices* services = GetSoundSubsystemServices();
};

TEST_F(Services, ListenerFollowsTheCameraAndSoundsTheirObjects)
{
    Scene scene(nullptr);
    auto* camera = new Camera("Camera01");
    scene.AddObject(camera);
    scene.SetCamera(camera);
    camera->SetPosition(D3DXVECTOR3(0.0f, 0.0f, 0.0f));
    camera->SetTargetPoint(D3DXVECTOR3(0.0f, 100.0f, 0.0f)); // looking along +y, up +z

    auto* marker = new Object("Dummy_engine");
    D3DXMATRIX at;
    D3DXMatrixTranslation(&at, 6.0f, 3.0f, 0.0f); // ahead and to the right
    marker->SetWorldMatrix(at);
    scene.AddObject(marker);

    SoundObject sound;
    ASSERT_EQ(sound.Create(0, WriteWave("engine.wav", 0.5, 44100, 500.0).c_str(), 0, true, false), 0);
    sound.SetObjectProperties(1.0f, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0), 1000.0f);
    sound.AttachToObject(marker);
    EXPECT_EQ(sound.GetPosition(), D3DXVECTOR3(6.0f, 3.0f, 0.0f));
    EXPECT_EQ(FindSoundObjectByObject(marker), &sound);

    services->UpdateListener(&scene);
    DS3DLISTENER params = {};
    params.dwSize = sizeof(params);
    g_pDSListener->GetAllParameters(&params);
    EXPECT_NEAR(params.vOrientFront.z, 1.0f, 1e-5f); // engine +y is DirectSound's +z
    EXPECT_NEAR(params.vOrientTop.y, 1.0f, 1e-5f);
    ASSERT_EQ(sound.PlayBuffer(true), 0);
    auto out = Render(4410);
    EXPECT_GT(audio_test::Rms(out, 1, 0, 4410), 2.0 * audio_test::Rms(out, 0, 0, 4410));

    // The object moves to the left; the next update takes the sound along.
    D3DXMatrixTranslation(&at, -6.0f, 3.0f, 0.0f);
    marker->SetWorldMatrix(at);
    services->UpdateListener(&scene);
    out = Render(4410);
    EXPECT_GT(audio_test::Rms(out, 0, 0, 4410), 2.0 * audio_test::Rms(out, 1, 0, 4410));
    sound.Detach();
}

TEST_F(Services, SoundsAndMusicThroughTheServices)
{
    size_t before = GetSoundObjectCount();
    auto* sound = new SoundObject;
    ASSERT_EQ(sound->Create(0, WriteWave("a.wav", 0.5).c_str(), 0, false, false), 0);
    EXPECT_FALSE(services->HasSound3DBuffer(sound));
    services->SetSoundVolume(sound, 50);
    EXPECT_EQ(sound->GetVolume(), 50u);
    sound->PlayBuffer(true);
    services->StopAndDeleteSound(sound);
    EXPECT_EQ(GetSoundObjectCount(), before);
    services->UpdateListener(nullptr); // no scene: only the sounds

    CMusicPlayer* player = services->CreateMusicPlayer();
    ASSERT_TRUE(player->AddTrack(WriteWave("music.wav", 1.0, 44100), 0, 0, 0, 100));
    player->PlayCurrentTrack(false, false);
    services->SetMusicVolume(player, 70);
    EXPECT_EQ(player->GetFirstTrack()->GetVolume(), 70u);
    services->StopMusicPlayer(player);
    EXPECT_EQ(player->GetPlayingTrackIndex(), -1);
    services->DeleteMusicPlayer(player);
    EXPECT_TRUE(services->SetListenerDistanceFactor(0.25f));
    EXPECT_EQ(GetDistanceFactor(), 0.25f);
}

} // namespace
