// The end of a talk: the client keeps playing a talker's voice from its jitter buffer after the
// "stopped talking" event, so the chain stays until no block has come for the hold, and a talker who
// keys again before that goes on with the same chain.
#include "tests/radio/offline_chain.h"
#include "tests/radio/radio_fixture.h"

namespace {

// Builds the settings the module derives from kGameRadioWithFudge, so an offline chain can
// reproduce a talker's output.
std::shared_ptr<RadioFX_Settings> gameRadioSet() {
    auto settings = std::make_shared<RadioFX_Settings>();
    setFromGameRadio(*settings);
    settings->fudge = 4;  // the destruction draws noise: the offline chain gets the same seed
    return settings;
}

// Must agree with gameRadioSet. If one changes without the other, the sample-exact comparisons in
// this file fail.
const char* kGameRadioWithFudge =
    "{\"Enabled\":true,\"FrequencyRangeIn\":[300,3000],\"RingModulator\":{\"Frequency\":30,\"Mix\":0.3},"
    "\"Fudge\":4,\"FrequencyRangeOut\":[400,2500]}";

class TailTest : public RadioTest {
protected:
    // An offline chain like the talker's, with the same noise.
    std::unique_ptr<RadioFX_Chain> offlineLike(uint64 connection, anyID client) {
        // Reads the live chain only for its noise seed. The parameters always come from
        // gameRadioSet.
        const RadioFX_Chain* chain = radio->chainOf(connection, client);
        if (!chain) {
            ADD_FAILURE() << "no chain for client " << client;
            // Records the failure but still returns a chain, so callers can dereference it without
            // crashing before the test ends.
            return std::make_unique<RadioFX_Chain>(gameRadioSet());
        }
        // Copying the seed makes the offline noise identical, which sample-for-sample equality
        // needs because fudge is non-zero.
        return std::make_unique<RadioFX_Chain>(gameRadioSet(), chain->state().noiseSeed());
    }
};

}  // namespace

TEST_F(TailTest, TheTailGetsTheEffectUntilTheVoiceHasBeenQuietForTheHold) {
    bindGame();
    radioFx(scene.alice, kGameRadioWithFudge);
    talk(scene.connection, scene.alice, STATUS_TALKING);
    const auto offline = offlineLike(scene.connection, scene.alice);

    struct Block {
        int frames, channels;
        bool afterStop;
    };
    // Blocks of the sizes a client delivers; the tail comes in blocks spread over more than the hold,
    // but never with a gap as long as the hold.
    const Block blocks[] = {{480, 1, false}, {960, 1, false}, {240, 2, false}, {1000, 2, true},
                            {480, 2, true},  {4096, 1, true}, {441, 1, true}};
    // Only steers the tone frequency: 300 + 40·10 = 700 Hz for the first block, up to 940 Hz for
    // the last.
    unsigned seed = 10;
    for (const Block& b : blocks) {
        // The stop event is sent once, before the first tail block. Later tail blocks find the
        // talker already held.
        if (b.afterStop && !radio->isHeld(scene.connection, scene.alice)) {
            talk(scene.connection, scene.alice, STATUS_NOT_TALKING);
            ASSERT_TRUE(radio->isHeld(scene.connection, scene.alice));
        }
        if (b.afterStop) {
            // Two thirds of the hold pass before each of the four tail blocks, 8/3 holds in all.
            // Each gap stays below the hold, so reclaim must keep the chain every time.
            advance(Radio::kTailHold * 2 / 3);
            radio->reclaim();
            ASSERT_TRUE(radio->hasChain(scene.connection, scene.alice)) << "a block came within the hold";
        }
        const auto block = tone(b.frames, b.channels, 300.0 + seed * 40);
        const auto processed = process(scene.connection, scene.alice, block, b.channels);
        // The offline chain has seen every earlier block, so equality proves the chain carried on
        // across length and channel changes and past the stop event.
        ASSERT_EQ(processed, offlineBlock(*offline, block, b.channels)) << b.frames << " frames";
        ASSERT_NE(processed, block);
        ++seed;
    }

    // Quiet: the chain stays for the hold after the last block, then goes.
    advance(Radio::kTailHold - std::chrono::nanoseconds(1));
    // One nanosecond short of the hold after the last block, the chain stays and no stop is
    // logged.
    radio->reclaim();
    EXPECT_TRUE(radio->hasChain(scene.connection, scene.alice));
    EXPECT_FALSE(host->hasLogLine("Radio: chain stopped for client"));
    // This brings the quiet time to exactly the hold, and that is enough for release.
    advance(std::chrono::nanoseconds(1));
    // Returns true, and the retired count of zero shows the released chain is fully freed, with
    // nothing waiting.
    EXPECT_TRUE(radio->reclaim());
    EXPECT_FALSE(radio->hasChain(scene.connection, scene.alice));
    EXPECT_EQ(radio->retiredCount(), 0u);
    EXPECT_TRUE(host->hasLogLine("Radio: chain stopped for client " + std::to_string(scene.alice)));
    const auto late = tone(480, 1);
    EXPECT_EQ(process(scene.connection, scene.alice, late), late) << "after the hold the voice passes untouched";
}

TEST_F(TailTest, TheHoldRunsOnItsOwnWhenNoTailComes) {
    bindGame();
    radioFx(scene.alice, kGameRadio);
    talk(scene.connection, scene.alice, STATUS_TALKING);
    // No tail block follows the stop, so the hold has only this block and the stop to count from.
    process(scene.connection, scene.alice, tone(480, 1));
    talk(scene.connection, scene.alice, STATUS_NOT_TALKING);
    // The test does not call reclaim. Release must come from the module's timer.
    advance(Radio::kTailHold);
    // The module's own timer, on the main thread's event loop.
    EXPECT_TRUE(host->waitUntil([&] { return !radio->hasChain(scene.connection, scene.alice); }, 10000));
    // The retired list must empty too, not just the talker table.
    EXPECT_TRUE(host->waitUntil([&] { return radio->retiredCount() == 0; }, 10000));
}

TEST_F(TailTest, KeyingAgainWithinTheHoldKeepsTheChainAndItsState) {
    bindGame();
    radioFx(scene.alice, kGameRadioWithFudge);
    const auto block = [](unsigned n) { return tone(480, 1, 200.0 + 55 * n); };
    talk(scene.connection, scene.alice, STATUS_TALKING);
    const auto offline = offlineLike(scene.connection, scene.alice);
    // Each call compares against the same offline chain, so any reset or replacement of Alice's
    // chain breaks equality.
    auto expectContinued = [&](unsigned n) {
        ASSERT_EQ(process(scene.connection, scene.alice, block(n)), offlineBlock(*offline, block(n), 1))
            << "block " << n;
    };

    expectContinued(1);
    talk(scene.connection, scene.alice, STATUS_NOT_TALKING);
    expectContinued(2);  // tail
    // Just under the hold: the chain is still held when the talker keys again.
    advance(Radio::kTailHold - std::chrono::nanoseconds(1));
    radio->reclaim();
    // Keying again within the hold clears the held state and keeps the chain together with its
    // filter and noise state.
    EXPECT_TRUE(talk(scene.connection, scene.alice, STATUS_TALKING));
    EXPECT_FALSE(radio->isHeld(scene.connection, scene.alice));
    expectContinued(3);
    // Five holds pass while she is talking, and no hold applies to an active talker.
    advance(Radio::kTailHold * 5);
    radio->reclaim();
    EXPECT_TRUE(radio->hasChain(scene.connection, scene.alice)) << "a talker who talks has no hold";
    expectContinued(4);

    // Keyed again only after the hold: a fresh chain.
    talk(scene.connection, scene.alice, STATUS_NOT_TALKING);
    // Here the hold does pass, so the next talk must build a new chain.
    letTailsEnd();
    ASSERT_FALSE(radio->hasChain(scene.connection, scene.alice));
    talk(scene.connection, scene.alice, STATUS_TALKING);
    const auto fresh = offlineLike(scene.connection, scene.alice);
    // A new chain draws a different noise seed, so the old offline chain could no longer match it.
    EXPECT_NE(fresh->state().noiseSeed(), offline->state().noiseSeed());
    EXPECT_EQ(process(scene.connection, scene.alice, block(5)), offlineBlock(*fresh, block(5), 1));
}

TEST_F(TailTest, ATalkThatNowTakesItsParametersElsewhereStartsAFreshChain) {
    // With no game bound, the Home preset for this connection decides Alice's first chain.
    radio->setHomeId(scene.connection);
    radio->setSettingsEnabled("Home", true);
    radio->setInLoFreq("Home", 500);
    radio->setInHiFreq("Home", 2000);
    radio->setOutLoFreq("Home", 600);
    radio->setOutHiFreq("Home", 1800);
    talk(scene.connection, scene.alice, STATUS_TALKING);  // no game bound: the presets
    process(scene.connection, scene.alice, tone(480, 1));
    talk(scene.connection, scene.alice, STATUS_NOT_TALKING);

    // The game binds while the preset chain is still held for its tail.
    bindGame();  // the game binds this connection while the tail plays
    radioFx(scene.alice, kGameRadio);
    // Because the parameters now come from the game, this re-key starts a new chain instead of
    // resuming the held preset chain.
    talk(scene.connection, scene.alice, STATUS_TALKING);
    EXPECT_TRUE(host->hasLogLine("Radio: chain started for client " + std::to_string(scene.alice) +
                                 " with the game's parameters"));
    auto settings = std::make_shared<RadioFX_Settings>();
    setFromGameRadio(*settings);
    RadioFX_Chain fresh(settings);
    const auto block = tone(480, 1, 800);
    auto expected = block;
    fresh.process(expected.data(), 480, 1);
    // The output matches a chain that has seen only this block, so the preset chain's state did
    // not carry over.
    EXPECT_EQ(process(scene.connection, scene.alice, block), expected);
    EXPECT_TRUE(radio->reclaim());
    // The replaced preset chain was released, and only the game chain remains.
    EXPECT_EQ(radio->chainCount(), 1u);
}

TEST_F(TailTest, ABlacklistToggleDuringTheTailOnlyChangesTheList) {
    // With home set to the game connection, the Other preset covers the second server.
    radio->setHomeId(scene.connection);
    radio->setSettingsEnabled("Other", true);
    radio->setInLoFreq("Other", 300);
    radio->setInHiFreq("Other", 3000);
    radio->setOutLoFreq("Other", 300);
    radio->setOutHiFreq("Other", 3000);
    const auto block = tone(480, 1);
    talk(other, stranger, STATUS_TALKING);
    ASSERT_NE(process(other, stranger, block), block);
    talk(other, stranger, STATUS_NOT_TALKING);

    // Toggling during the tail changes only the list. The held chain keeps processing.
    radio->toggleClientBlacklisted(other, stranger);
    EXPECT_TRUE(radio->isClientBlacklisted(other, stranger));
    EXPECT_NE(process(other, stranger, block), block) << "the tail of the talk before goes on as it was";
    // The next talk reads the list and gets no effect.
    talk(other, stranger, STATUS_TALKING);
    EXPECT_EQ(process(other, stranger, block), block) << "the next talk is excluded";
    // Toggling back while talking restores the effect at once.
    radio->toggleClientBlacklisted(other, stranger);
    EXPECT_NE(process(other, stranger, block), block);

    // The same for the game's set: a held talker's toggle leaves the game's flag alone.
    bindGame();
    radioFx(scene.alice, kGameRadio);
    talk(scene.connection, scene.alice, STATUS_TALKING);
    talk(scene.connection, scene.alice, STATUS_NOT_TALKING);
    // For a held game talker, the toggle must not write the game's Enabled flag.
    radio->toggleClientBlacklisted(scene.connection, scene.alice);
    EXPECT_TRUE(tandrel->GetRadioFXSettings(scene.connection, scene.alice)->enabled.load());
}

TEST_F(TailTest, AClosedConnectionAndASwitchedOffModuleWaitForNoTail) {
    bindGame();
    radioFx(scene.alice, kGameRadio);
    radio->setSettingsEnabled("Other", true);
    talk(scene.connection, scene.alice, STATUS_TALKING);
    talk(other, stranger, STATUS_TALKING);
    talk(scene.connection, scene.alice, STATUS_NOT_TALKING);
    talk(other, stranger, STATUS_NOT_TALKING);
    ASSERT_EQ(radio->chainCount(), 2u);

    // A disconnect drops that connection's chains immediately, without a hold.
    talkers->onConnectStatusChanged(scene.connection, STATUS_DISCONNECTED, 0);
    EXPECT_FALSE(radio->hasChain(scene.connection, scene.alice)) << "a closed connection plays nothing more";
    EXPECT_TRUE(radio->isHeld(other, stranger)) << "other connections keep their tails";
    const auto block = tone(480, 1);
    EXPECT_EQ(process(scene.connection, scene.alice, block), block);
    // A status other than a close leaves held chains untouched.
    talkers->onConnectStatusChanged(other, STATUS_CONNECTION_ESTABLISHED, 0);
    EXPECT_TRUE(radio->isHeld(other, stranger)) << "only a close ends the chains";

    // Switching off drops held chains too, and all of them are freed at once.
    radio->setEnabled(false);
    EXPECT_EQ(radio->chainCount(), 0u);
    EXPECT_TRUE(radio->reclaim());
    EXPECT_EQ(radio->retiredCount(), 0u);
}

TEST_F(TailTest, TheOwnClientGetsNoChainToHold) {
    bindGame();
    radioFx(scene.me, kGameRadio);
    // Events for the own client create no chain, so there is nothing to hold.
    talk(scene.connection, scene.me, STATUS_TALKING);
    talk(scene.connection, scene.me, STATUS_NOT_TALKING);
    EXPECT_FALSE(radio->hasChain(scene.connection, scene.me));
    const auto block = tone(480, 1);
    EXPECT_EQ(process(scene.connection, scene.me, block), block);
}

TEST_F(TailTest, DestroyingTheModuleFreesHeldChains) {
    bindGame();
    radioFx(scene.alice, kGameRadio);
    talk(scene.connection, scene.alice, STATUS_TALKING);
    talk(scene.connection, scene.alice, STATUS_NOT_TALKING);
    // A weak_ptr observes the set without keeping it alive.
    std::weak_ptr<RadioFX_Settings> set = tandrel->GetRadioFXSettings(scene.connection, scene.alice);
    // The module goes first, then the store. The set expires only if the held chain released its
    // shared reference.
    radio.reset();
    tandrel.reset();
    EXPECT_TRUE(set.expired()) << "the held chain let go of the game's set";
}
