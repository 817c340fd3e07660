// The Host's audio thread: the only thread the voice-data event is called on.
#include "host_impl.h"

#include <cmath>
#include <future>
#include <stdexcept>

namespace tandrel::host {

std::thread::id AudioThread::id()
{
    ensureStarted();
    std::lock_guard<std::mutex> lock(mutex_);
    return id_;
}

void AudioThread::ensureStarted()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable())
        return;
    quit_ = false;
    thread_ = std::thread([this] { loop(); });
    id_ = thread_.get_id();
}

void AudioThread::run(const std::function<void()>& task)
{
    ensureStarted();
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back([&task, &done] {
            task();
            done.set_value();
        });
    }
    wake_.notify_all();
    finished.wait();
}

void AudioThread::startStream(const VoiceStreamOptions& options)
{
    if (options.channels < 1)
        throw std::invalid_argument("tandrel-host: a voice stream needs at least one channel");
    stopStream(); // the running round must not see its buffer change
    ensureStarted();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        options_ = options;
        buffer_.assign(static_cast<size_t>(kVoiceBlockFrames) * static_cast<size_t>(options.channels), 0);
        streaming_ = true;
    }
    wake_.notify_all();
}

void AudioThread::stopStream()
{
    std::unique_lock<std::mutex> lock(mutex_);
    streaming_ = false;
    wake_.notify_all();
    roundDone_.wait(lock, [this] { return !inRound_; });
}

void AudioThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        streaming_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void AudioThread::loop()
{
    uint64_t round = 0;
    std::chrono::steady_clock::time_point nextRound{};
    bool paced = false; // nextRound is valid for the running stream
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!tasks_.empty()) {
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        if (quit_)
            return;
        if (streaming_) {
            inRound_ = true;
            const auto interval = options_.interval;
            lock.unlock();
            streamRound(round++);
            lock.lock();
            inRound_ = false;
            roundDone_.notify_all();
            // Paced against the clock so that a stream of 10 ms blocks keeps real time; after a long
            // stall (a debugger, an overloaded machine) it goes on from now instead of catching up
            // with a burst.
            const auto now = std::chrono::steady_clock::now();
            nextRound = paced ? nextRound + interval : now + interval;
            if (nextRound + 10 * interval < now)
                nextRound = now + interval;
            paced = true;
            wake_.wait_until(lock, nextRound, [this] { return quit_ || !tasks_.empty() || !streaming_; });
        } else {
            paced = false;
            wake_.wait(lock, [this] { return quit_ || !tasks_.empty() || streaming_.load(); });
        }
    }
}

void AudioThread::streamRound(uint64_t round)
{
    if (!host_.running())
        return;
    talkers_.clear();
    std::function<void(uint64, anyID, const short*, int, int)> observer;
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        for (const auto& connection : host_.connections) {
            if (connection.second.info.status != STATUS_CONNECTION_ESTABLISHED)
                continue;
            for (const auto& client : connection.second.clients)
                if (client.second.talkStatus == STATUS_TALKING && client.first != connection.second.info.ownClientId)
                    talkers_.emplace_back(connection.first, client.first);
        }
        observer = host_.voiceObserver;
    }
    const int channels = options_.channels;
    const double twoPi = 6.283185307179586;
    for (const auto& talker : talkers_) {
        if (options_.source) {
            options_.source(talker.first, talker.second, buffer_.data(), kVoiceBlockFrames, channels);
        } else {
            // A sine per talker (440 Hz + 20 Hz per client id), continuous from round to round.
            const double frequency = 440.0 + 20.0 * talker.second;
            for (int frame = 0; frame < kVoiceBlockFrames; ++frame) {
                const double t =
                    static_cast<double>(round * kVoiceBlockFrames + static_cast<uint64_t>(frame)) / kVoiceSampleRate;
                const auto value = static_cast<short>(options_.amplitude * std::sin(twoPi * frequency * t));
                for (int channel = 0; channel < channels; ++channel)
                    buffer_[static_cast<size_t>(frame * channels + channel)] = value;
            }
        }
        host_.plugin.onEditPlaybackVoiceDataEvent(talker.first, talker.second, buffer_.data(), kVoiceBlockFrames,
                                                  channels);
        ++host_.voiceBlocks;
        if (observer)
            observer(talker.first, talker.second, buffer_.data(), kVoiceBlockFrames, channels);
    }
}

// ----- Host's voice methods -----

std::vector<short> Host::processVoiceBlock(uint64 connection, anyID client, std::vector<short> samples, int channels)
{
    if (channels < 1 || samples.size() % static_cast<size_t>(channels) != 0)
        throw std::invalid_argument("tandrel-host: the samples must hold whole frames of at least one channel");
    if (!d_->running())
        return samples;
    const int frames = static_cast<int>(samples.size() / static_cast<size_t>(channels));
    Impl* d = d_.get();
    std::function<void(uint64, anyID, const short*, int, int)> observer;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        observer = d->voiceObserver;
    }
    d_->audio.run([&] {
        d->plugin.onEditPlaybackVoiceDataEvent(connection, client, samples.data(), frames, channels);
        ++d->voiceBlocks;
        if (observer)
            observer(connection, client, samples.data(), frames, channels);
    });
    return samples;
}

void Host::startVoiceStream(const VoiceStreamOptions& options)
{
    d_->audio.startStream(options);
}

void Host::stopVoiceStream()
{
    d_->audio.stopStream();
}

bool Host::voiceStreamRunning() const
{
    return d_->audio.streaming();
}

size_t Host::voiceBlocksDelivered() const
{
    return d_->voiceBlocks.load();
}

std::thread::id Host::audioThreadId() const
{
    return d_->audio.id();
}

void Host::setVoiceObserver(
    std::function<void(uint64 connection, anyID client, const short* samples, int frames, int channels)> observer)
{
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->voiceObserver = std::move(observer);
}

} // namespace tandrel::host
