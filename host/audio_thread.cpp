// The Host's audio threads, one per server connection: the only threads the voice-data event is
// called on.
#include "host/host_impl.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <iterator>
#include <stdexcept>

namespace tandrel::host {

// ----- One connection's thread -----

AudioThread::AudioThread(Host::Impl& host, uint64 connection) : host_(host), connection_(connection) {
    // The id is taken from the thread object, so id() can name the thread without asking it.
    thread_ = std::thread([this] { loop(); });
    id_ = thread_.get_id();
}

void AudioThread::run(const std::function<void()>& task) {
    // Blocks the caller until the audio thread has run the task; the queued lambda keeps
    // references to task and done, which stay valid because this frame waits on finished.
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

void AudioThread::startStream(const VoiceStreamOptions& options) {
    stopStream();  // the running round must not see its state change
    {
        std::lock_guard<std::mutex> lock(mutex_);
        options_ = options;
        // Sized for the longest block, so any round fits: blockFrames {480, 960} with 2 channels
        // gives 1920 samples. AudioThreads::startStream rejects an empty list, so max_element has
        // an element to point at.
        const int longest = *std::max_element(options.blockFrames.begin(), options.blockFrames.end());
        buffer_.assign(static_cast<size_t>(longest) * static_cast<size_t>(options.channels), 0);
        round_ = 0;
        talking_.clear();
        tail_.clear();
        streaming_ = true;
    }
    wake_.notify_all();
}

void AudioThread::stopStream() {
    std::unique_lock<std::mutex> lock(mutex_);
    streaming_ = false;
    wake_.notify_all();
    // Waits for a round already begun to finish, so once this returns no round reads options_ or
    // the buffers until streaming starts again.
    roundDone_.wait(lock, [this] { return !inRound_; });
}

void AudioThread::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tasks already queued still run before quit_ is seen, because the loop drains tasks_
        // first.
        quit_ = true;
        streaming_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void AudioThread::loop() {
    std::chrono::steady_clock::time_point nextRound{};
    bool paced = false;  // nextRound is valid for the running stream
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Queued tasks go before stream rounds and run without the lock, so run() from other
        // threads can keep queueing meanwhile.
        if (!tasks_.empty()) {
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        if (quit_) return;
        if (streaming_) {
            // inRound_ is what stopStream waits on; the round itself runs without the lock.
            inRound_ = true;
            lock.unlock();
            const int frames = streamRound();
            lock.lock();
            inRound_ = false;
            roundDone_.notify_all();
            // Paced against the clock so that a stream keeps real time; after a long stall (a debugger,
            // an overloaded machine) it goes on from now instead of catching up with a burst.
            const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                options_.interval * frames / kVoiceBlockFrames);
            const auto now = std::chrono::steady_clock::now();
            nextRound = paced ? nextRound + period : now + period;
            // With a 10 ms interval, a stall that leaves nextRound more than 100 ms behind now
            // restarts the schedule from now.
            if (nextRound + 10 * options_.interval < now) nextRound = now + period;
            paced = true;
            // Ends early for quit, a queued task or a stopped stream, so none of them waits out
            // the period.
            wake_.wait_until(lock, nextRound, [this] { return quit_ || !tasks_.empty() || !streaming_; });
        } else {
            paced = false;
            wake_.wait(lock, [this] { return quit_ || !tasks_.empty() || streaming_; });
        }
    }
}

int AudioThread::streamRound() {
    // Block lengths are used in turn: with {480, 960}, rounds 0, 1 and 2 take 480, 960 and 480
    // frames.
    const int frames = options_.blockFrames[round_++ % options_.blockFrames.size()];
    // A stopped host delivers nothing, but the length is still returned so pacing goes on.
    if (!host_.running()) return frames;
    std::vector<anyID> talkers;
    bool established = false;
    std::function<void(uint64, anyID, const short*, int, int)> observer;
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        const auto connection = host_.connections.find(connection_);
        if (connection != host_.connections.end() && connection->second.info.status == STATUS_CONNECTION_ESTABLISHED) {
            established = true;
            for (const auto& client : connection->second.clients)
                if (client.second.talkStatus == STATUS_TALKING && client.first != connection->second.info.ownClientId)
                    talkers.push_back(client.first);  // in id order
        }
        // The observer is copied under the host's mutex and called later without it.
        observer = host_.voiceObserver;
    }
    if (!established) {
        // A closed connection plays nothing more, not even what its jitter buffer held.
        talking_.clear();
        tail_.clear();
        return frames;
    }
    // Who stopped since the last round still plays out the voice the client had buffered.
    for (anyID client : talking_)
        if (options_.tailBlocks > 0 && !std::binary_search(talkers.begin(), talkers.end(), client))
            tail_[client] = options_.tailBlocks;
    // A client that talks again leaves the tail and is delivered once this round, as a talker.
    for (anyID client : talkers) tail_.erase(client);
    talking_ = talkers;

    for (anyID client : talkers) deliver(client, frames, observer);
    // Each tailed client gets one block per round until its count runs out: with tailBlocks 3, the
    // round it is first missing and the next two still deliver, then it is erased.
    for (auto it = tail_.begin(); it != tail_.end();) {
        deliver(it->first, frames, observer);
        it = --it->second > 0 ? std::next(it) : tail_.erase(it);
    }
    return frames;
}

void AudioThread::deliver(anyID client, int frames,
                          const std::function<void(uint64, anyID, const short*, int, int)>& observer) {
    const int channels = options_.channels;
    short* samples = buffer_.data();
    // A position per client, kept across rounds and streams, so each client's sine goes on where
    // its last block ended.
    uint64_t& position = position_[client];
    if (options_.source) {
        options_.source(connection_, client, samples, frames, channels);
    } else {
        // A sine per talker (440 Hz + 20 Hz per client id), continuous from block to block.
        const double twoPi = 6.283185307179586;
        // Client 3, for instance, sounds at 500 Hz.
        const double frequency = 440.0 + 20.0 * client;
        for (int frame = 0; frame < frames; ++frame) {
            const double t = static_cast<double>(position + static_cast<uint64_t>(frame)) / kVoiceSampleRate;
            const auto value = static_cast<short>(options_.amplitude * std::sin(twoPi * frequency * t));
            for (int channel = 0; channel < channels; ++channel)
                samples[static_cast<size_t>(frame) * static_cast<size_t>(channels) + static_cast<size_t>(channel)] =
                    value;
        }
    }
    position += static_cast<uint64_t>(frames);
    // The plugin edits the samples in place on this thread; the observer then sees the edited
    // block.
    host_.plugin.onEditPlaybackVoiceDataEvent(connection_, client, samples, frames, channels);
    ++host_.voiceBlocks;
    if (observer) observer(connection_, client, samples, frames, channels);
}

// ----- All connections -----

AudioThread& AudioThreads::threadLocked(uint64 connection) {
    // Creates the connection's thread on first use; the caller holds mutex_.
    std::unique_ptr<AudioThread>& slot = threads_[connection];
    if (!slot) slot = std::make_unique<AudioThread>(host_, connection);
    return *slot;
}

std::thread::id AudioThreads::id(uint64 connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    return threadLocked(connection).id();
}

void AudioThreads::run(uint64 connection, const std::function<void()>& task) {
    AudioThread* thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        thread = &threadLocked(connection);  // threads go only in stop(), with the Host
    }
    // Run outside mutex_, so a long task on one connection does not hold up lookups for the
    // others.
    thread->run(task);
}

void AudioThreads::startStream(const VoiceStreamOptions& options) {
    // All checks come before stopStream, so rejected options leave the running stream untouched.
    if (options.channels < 1) throw std::invalid_argument("tandrel-host: a voice stream needs at least one channel");
    if (options.blockFrames.empty())
        throw std::invalid_argument("tandrel-host: a voice stream needs at least one block length");
    for (int frames : options.blockFrames)
        if (frames < 1 || frames > kMaxVoiceBlockFrames)
            throw std::invalid_argument("tandrel-host: a voice block has 1 to " + std::to_string(kMaxVoiceBlockFrames) +
                                        " frames, not " + std::to_string(frames));
    if (options.tailBlocks < 0) throw std::invalid_argument("tandrel-host: a voice stream's tail cannot be negative");
    stopStream();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        options_ = options;
        streaming_ = true;
    }
    // Connections already present start at once; the watcher then picks up new ones every 5 ms.
    streamNewConnections();
    std::lock_guard<std::mutex> lock(watchMutex_);
    watchQuit_ = false;
    watcher_ = std::thread([this] { watch(); });
}

void AudioThreads::streamNewConnections() {
    std::vector<uint64> connections;
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        // Ids are copied under the host's mutex, which is released before mutex_ is taken.
        for (const auto& connection : host_.connections) connections.push_back(connection.first);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!streaming_) return;
    for (uint64 connection : connections)
        if (streamed_.insert(connection).second) threadLocked(connection).startStream(options_);
}

void AudioThreads::watch() {
    std::unique_lock<std::mutex> lock(watchMutex_);
    while (!watchWake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return watchQuit_; })) {
        lock.unlock();
        streamNewConnections();
        lock.lock();
    }
}

void AudioThreads::stopStream() {
    {
        // The watcher is stopped first, so it cannot start a connection after streamed_ is cleared
        // below.
        std::lock_guard<std::mutex> lock(watchMutex_);
        watchQuit_ = true;
    }
    watchWake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    std::vector<AudioThread*> streaming;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        streaming_ = false;
        for (uint64 connection : streamed_) streaming.push_back(threads_.at(connection).get());
        streamed_.clear();
    }
    // Without the lock: a round may still be delivering, and its observer may ask for a thread's id.
    for (AudioThread* thread : streaming) thread->stopStream();
}

void AudioThreads::stop() {
    stopStream();
    std::map<uint64, std::unique_ptr<AudioThread>> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The threads are swapped out and destroyed after mutex_ is released.
        threads.swap(threads_);
    }
    threads.clear();  // joins each
}

// ----- Host's voice methods -----

std::vector<short> Host::processVoiceBlock(uint64 connection, anyID client, std::vector<short> samples, int channels) {
    // Two channels with 5 samples, for example, is refused: 5 is not a whole number of frames.
    if (channels < 1 || samples.size() % static_cast<size_t>(channels) != 0)
        throw std::invalid_argument("tandrel-host: the samples must hold whole frames of at least one channel");
    if (!d_->running()) return samples;
    const int frames = static_cast<int>(samples.size() / static_cast<size_t>(channels));
    Impl* d = d_.get();
    std::function<void(uint64, anyID, const short*, int, int)> observer;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        observer = d->voiceObserver;
    }
    // Runs on the connection's audio thread and waits for it, so the references captured here stay
    // valid and the plugin's in-place edits reach the returned samples.
    d_->audio.run(connection, [&] {
        d->plugin.onEditPlaybackVoiceDataEvent(connection, client, samples.data(), frames, channels);
        ++d->voiceBlocks;
        if (observer) observer(connection, client, samples.data(), frames, channels);
    });
    return samples;
}

void Host::startVoiceStream(const VoiceStreamOptions& options) { d_->audio.startStream(options); }

void Host::stopVoiceStream() { d_->audio.stopStream(); }

bool Host::voiceStreamRunning() const { return d_->audio.streaming(); }

size_t Host::voiceBlocksDelivered() const { return d_->voiceBlocks.load(); }

std::thread::id Host::audioThreadId(uint64 connection) const { return d_->audio.id(connection); }

std::thread::id Host::audioThreadId() const {
    uint64 connection = 0;
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        connection = d_->currentConnection;
        // Without a current connection the first in the host's connections is used; with none,
        // connection 0 gets a thread of its own.
        if (connection == 0 && !d_->connections.empty()) connection = d_->connections.begin()->first;
    }
    return d_->audio.id(connection);
}

void Host::setVoiceObserver(
    std::function<void(uint64 connection, anyID client, const short* samples, int frames, int channels)> observer) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->voiceObserver = std::move(observer);
}

}  // namespace tandrel::host
