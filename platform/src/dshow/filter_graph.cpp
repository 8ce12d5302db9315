// A filter graph that renders the audio stream of a media file: FFmpeg
// demuxes and decodes it on a worker thread, libswresample converts it to the
// mixer's format, and the graph plays it as one voice of the software mixer.
// The graph has no video renderer: files with pictures play their sound.
#include "dshow/filter_graph.h"

#include "dsound/mixer.h"
#include "kernel/com_object.h"
#include "kernel/paths.h"

#include <dshow.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace platform::dshow {

namespace {

using audio::Mixer;
using Lock = std::unique_lock<std::recursive_mutex>;

#define VFW_E_NO_AUDIO_HARDWARE ((HRESULT)0x80040256L)

std::string Utf8(LPCWSTR wide)
{
    std::string s;
    for (; wide && *wide; ++wide) {
        uint32_t c = *wide;
        if (c >= 0xD800 && c < 0xDC00 && wide[1] >= 0xDC00 && wide[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(wide[1]) - 0xDC00);
            ++wide;
        }
        if (c < 0x80)
            s.push_back(char(c));
        else if (c < 0x800) {
            s.push_back(char(0xC0 | (c >> 6)));
            s.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            s.push_back(char(0xE0 | (c >> 12)));
            s.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(char(0x80 | (c & 0x3F)));
        } else {
            s.push_back(char(0xF0 | (c >> 18)));
            s.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            s.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return s;
}

// The demuxer, decoder and resampler of one file. Used by one thread at a time.
class Decoder {
public:
    ~Decoder()
    {
        swr_free(&swr_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
        av_packet_free(&packet_);
        av_frame_free(&frame_);
    }

    HRESULT Open(const std::string& path)
    {
        const int opened = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
        if (opened == AVERROR(ENOENT) || opened == AVERROR(ENOTDIR))
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        if (opened == AVERROR(EACCES) || opened == AVERROR(EISDIR))
            return E_ACCESSDENIED;
        if (opened < 0)
            return VFW_E_UNKNOWN_FILE_TYPE; // the file is there, its contents are no media

        if (avformat_find_stream_info(format_, nullptr) < 0)
            return VFW_E_CANNOT_RENDER;
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream_ < 0 || !codec)
            return VFW_E_UNSUPPORTED_STREAM;
        codec_ = avcodec_alloc_context3(codec);
        if (!codec_ || avcodec_parameters_to_context(codec_, format_->streams[stream_]->codecpar) < 0
            || avcodec_open2(codec_, codec, nullptr) < 0)
            return VFW_E_UNSUPPORTED_STREAM;
        if (codec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&codec_->ch_layout, codec_->ch_layout.nb_channels);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (codec_->sample_rate <= 0 || codec_->ch_layout.nb_channels <= 0
            || swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_FLT, audio::kOutputRate, &codec_->ch_layout,
                   codec_->sample_fmt, codec_->sample_rate, 0, nullptr)
                < 0
            || swr_init(swr_) < 0)
            return VFW_E_UNSUPPORTED_STREAM;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!packet_ || !frame_)
            return E_OUTOFMEMORY;
        if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
            duration_ = double(format_->duration) / AV_TIME_BASE;
        else {
            AVStream* s = format_->streams[stream_];
            if (s->duration != AV_NOPTS_VALUE)
                duration_ = double(s->duration) * av_q2d(s->time_base);
        }
        return S_OK;
    }

    double Duration() const { return duration_; }
    // The stream came to its end cleanly (as opposed to a decoding error).
    bool Ended() const { return ended_; }

    // Decodes on until some samples come out (appended to `out` as stereo
    // floats) or the stream ends; false at the end or after a decoding error.
    bool DecodeSome(std::vector<float>* out)
    {
        for (;;) {
            int r = avcodec_receive_frame(codec_, frame_);
            if (r == 0) {
                Convert(frame_, out);
                av_frame_unref(frame_);
                if (!out->empty())
                    return true;
                continue;
            }
            if (r == AVERROR_EOF) {
                ended_ = true;
                Convert(nullptr, out); // what the resampler still holds
                return !out->empty();
            }
            if (r != AVERROR(EAGAIN))
                return false;
            if (draining_)
                return false;
            r = av_read_frame(format_, packet_);
            if (r < 0) {
                draining_ = true;
                avcodec_send_packet(codec_, nullptr);
                continue;
            }
            if (packet_->stream_index == stream_) {
                // A damaged packet is skipped, as a renderer would.
                avcodec_send_packet(codec_, packet_);
            }
            av_packet_unref(packet_);
        }
    }

    void Seek(double seconds)
    {
        int64_t ts = int64_t(seconds * AV_TIME_BASE);
        av_seek_frame(format_, -1, ts, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codec_);
        swr_free(&swr_);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_FLT, audio::kOutputRate, &codec_->ch_layout,
            codec_->sample_fmt, codec_->sample_rate, 0, nullptr);
        swr_init(swr_);
        draining_ = false;
        ended_ = false;
    }

private:
    void Convert(const AVFrame* frame, std::vector<float>* out)
    {
        if (!swr_)
            return;
        int in = frame ? frame->nb_samples : 0;
        // At the end the room is what the resampler still delays, which a
        // very short file may hold all of.
        int room = frame ? swr_get_out_samples(swr_, in) : int(swr_get_delay(swr_, audio::kOutputRate)) + 16;
        if (room <= 0)
            return;
        size_t start = out->size();
        out->resize(start + size_t(room) * 2);
        uint8_t* dst = reinterpret_cast<uint8_t*>(out->data() + start);
        int n = swr_convert(swr_, &dst, room, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, in);
        out->resize(start + size_t(std::max(n, 0)) * 2);
    }

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    double duration_ = 0.0;
    bool draining_ = false;
    bool ended_ = false;
};

class FilterGraph final : public ComObject<Answers<IGraphBuilder, IID_IGraphBuilder, IID_IFilterGraph>,
                              Answers<IMediaControl, IID_IMediaControl>, Answers<IMediaEvent, IID_IMediaEvent>,
                              Answers<IMediaPosition, IID_IMediaPosition>, Answers<IBasicAudio, IID_IBasicAudio>>,
                          public audio::Voice {
public:
    FilterGraph() = default;

    // IDispatch (no type information: the graph is used through its vtables)
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    // IFilterGraph / IGraphBuilder: only whole-file rendering.
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return VFW_E_NOT_FOUND; }
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Connect(IPin*, IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Render(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR playList) override
    {
        if (!file)
            return E_POINTER;
        if (playList)
            return E_INVALIDARG;
        if (decoder_)
            return VFW_E_WRONG_STATE; // one file per graph
        std::string windowsPath = Utf8(file);
        auto decoder = std::make_unique<Decoder>();
        HRESULT hr = decoder->Open(kernel::OpenPath(windowsPath.c_str()));
        if (FAILED(hr))
            return hr;
        // The first samples prove that the stream decodes.
        // An empty stream that ends cleanly plays as silence and completes.
        std::vector<float> first;
        if (!decoder->DecodeSome(&first) && !decoder->Ended())
            return VFW_E_UNSUPPORTED_STREAM;
        if (!Mixer::Instance().Open())
            return VFW_E_NO_AUDIO_HARDWARE;
        decoder_ = std::move(decoder);
        duration_ = decoder_->Duration();
        {
            Lock lock(Mixer::Instance().Lock());
            queue_.assign(first.begin(), first.end());
        }
        Mixer::Instance().Add(this);
        worker_ = std::thread([this] { DecodeLoop(); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Abort() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override { return S_OK; }

    // IMediaControl
    HRESULT STDMETHODCALLTYPE Run() override { return SetState(State::Running); }
    HRESULT STDMETHODCALLTYPE Pause() override { return SetState(State::Paused); }
    HRESULT STDMETHODCALLTYPE Stop() override { return SetState(State::Stopped); }
    HRESULT STDMETHODCALLTYPE GetState(LONG, OAFilterState* state) override
    {
        if (!state)
            return E_POINTER;
        Lock lock(Mixer::Instance().Lock());
        *state = OAFilterState(state_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RenderFile(BSTR name) override { return RenderFile(name, nullptr); }
    HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StopWhenReady() override { return SetState(State::Paused); }

    // IMediaEvent
    HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetEvent(long* code, LONG_PTR* p1, LONG_PTR* p2, long timeout) override
    {
        if (!code || !p1 || !p2)
            return E_POINTER;
        *p1 = *p2 = 0;
        return WaitForCompletion(timeout, code);
    }
    HRESULT STDMETHODCALLTYPE WaitForCompletion(long timeout, long* code) override
    {
        if (!code)
            return E_POINTER;
        *code = 0;
        Lock lock(Mixer::Instance().Lock());
        auto ready = [this] { return completePending_; };
        if (timeout < 0)
            wake_.wait(lock, ready);
        else if (!wake_.wait_for(lock, std::chrono::milliseconds(timeout), ready))
            return E_ABORT;
        completePending_ = false;
        *code = EC_COMPLETE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CancelDefaultHandling(long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }

    // IMediaPosition
    HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* length) override
    {
        if (!length)
            return E_POINTER;
        if (!decoder_)
            return VFW_E_WRONG_STATE;
        *length = duration_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME time) override
    {
        if (!decoder_)
            return VFW_E_WRONG_STATE;
        if (time < 0.0)
            return E_INVALIDARG;
        Lock lock(Mixer::Instance().Lock());
        queue_.clear();
        base_ = std::min(time, duration_ > 0.0 ? duration_ : time);
        played_ = 0;
        seekTo_ = base_;
        ++generation_;
        ended_ = false;
        completeSent_ = false;
        wake_.notify_all();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME* time) override
    {
        if (!time)
            return E_POINTER;
        Lock lock(Mixer::Instance().Lock());
        *time = base_ + double(played_) / audio::kOutputRate;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_StopTime(REFTIME* time) override { return get_Duration(time); }
    HRESULT STDMETHODCALLTYPE put_StopTime(REFTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_PrerollTime(REFTIME* time) override
    {
        if (!time)
            return E_POINTER;
        *time = 0.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_PrerollTime(REFTIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_Rate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Rate(double* rate) override
    {
        if (!rate)
            return E_POINTER;
        *rate = 1.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CanSeekForward(LONG* can) override
    {
        if (!can)
            return E_POINTER;
        *can = OATRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CanSeekBackward(LONG* can) override { return CanSeekForward(can); }

    // IBasicAudio
    HRESULT STDMETHODCALLTYPE put_Volume(long volume) override
    {
        if (volume < -10000 || volume > 0)
            return E_INVALIDARG;
        Lock lock(Mixer::Instance().Lock());
        volume_ = volume;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Volume(long* volume) override
    {
        if (!volume)
            return E_POINTER;
        Lock lock(Mixer::Instance().Lock());
        *volume = volume_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Balance(long balance) override
    {
        if (balance < -10000 || balance > 10000)
            return E_INVALIDARG;
        Lock lock(Mixer::Instance().Lock());
        balance_ = balance;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Balance(long* balance) override
    {
        if (!balance)
            return E_POINTER;
        Lock lock(Mixer::Instance().Lock());
        *balance = balance_;
        return S_OK;
    }

    // Voice
    void Mix(float* out, int frames) override
    {
        if (state_ != State::Running)
            return;
        float left, right;
        audio::PanToGains(balance_, &left, &right);
        const float gain = audio::VolumeToGain(volume_);
        left *= gain;
        right *= gain;
        int n = std::min<int>(frames, int(queue_.size() / 2));
        for (int i = 0; i < n; ++i) {
            out[2 * i] += queue_[2 * size_t(i)] * left;
            out[2 * i + 1] += queue_[2 * size_t(i) + 1] * right;
        }
        queue_.erase(queue_.begin(), queue_.begin() + 2 * n);
        played_ += n;
        if (queue_.empty() && ended_ && !completeSent_) {
            completeSent_ = true;
            completePending_ = true;
        }
        wake_.notify_all();
    }

private:
    enum class State { Stopped = 0, Paused = 1, Running = 2 };

    ~FilterGraph() override
    {
        if (worker_.joinable()) {
            {
                Lock lock(Mixer::Instance().Lock());
                quit_ = true;
                wake_.notify_all();
            }
            worker_.join();
        }
        if (decoder_) {
            Mixer::Instance().Remove(this);
            Mixer::Instance().Close();
        }
    }

    HRESULT SetState(State state)
    {
        if (!decoder_)
            return state == State::Stopped ? S_OK : VFW_E_WRONG_STATE;
        Lock lock(Mixer::Instance().Lock());
        state_ = state;
        wake_.notify_all();
        return S_OK;
    }

    // Keeps about a second of sound decoded ahead of the mixer.
    void DecodeLoop()
    {
        constexpr size_t kAhead = 2 * audio::kOutputRate;
        Lock lock(Mixer::Instance().Lock());
        std::vector<float> chunk;
        for (;;) {
            wake_.wait(lock, [&] { return quit_ || seekTo_ >= 0.0 || (!ended_ && queue_.size() < kAhead); });
            if (quit_)
                return;
            unsigned generation = generation_;
            double seekTo = seekTo_;
            seekTo_ = -1.0;
            lock.unlock();
            if (seekTo >= 0.0)
                decoder_->Seek(seekTo);
            chunk.clear();
            bool more = decoder_->DecodeSome(&chunk);
            lock.lock();
            if (generation != generation_)
                continue; // a seek came in meanwhile: these samples are stale
            queue_.insert(queue_.end(), chunk.begin(), chunk.end());
            if (!more)
                ended_ = true;
        }
    }

    std::unique_ptr<Decoder> decoder_;
    std::thread worker_;
    double duration_ = 0.0;
    // Under the mixer's lock:
    std::condition_variable_any wake_;
    std::deque<float> queue_;
    State state_ = State::Stopped;
    long volume_ = 0;
    long balance_ = 0;
    double base_ = 0.0;
    long long played_ = 0;
    double seekTo_ = -1.0;
    unsigned generation_ = 0;
    bool ended_ = false;
    bool completeSent_ = false;
    bool completePending_ = false;
    bool quit_ = false;
};

} // namespace

HRESULT CreateFilterGraph(REFIID riid, void** ppv)
{
    auto* graph = new FilterGraph;
    HRESULT hr = graph->QueryInterface(riid, ppv);
    graph->Release();
    return hr;
}

} // namespace platform::dshow
