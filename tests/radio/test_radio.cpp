/*
 * Unit tests for the radio module. Each test binds a game or fills named presets through the
 * fixture, drives talk-status events for a client on a connection, and then feeds sample blocks
 * through process(). The output is compared either with the input or with a newly built chain run
 * over the same blocks. Chains appear on talk events and on replays such as re-enabling the module
 * or setting the home id. They go when the module is switched off or after the tail hold.
 */
#include "tests/radio/radio_fixture.h"

#include <QSignalSpy>

namespace {

// Runs the blocks in order through one new chain and returns only the last processed block. The
// chain keeps its filter state between calls, so a match with the module's output proves that the
// module's chain also saw every earlier block. Each block is copied by the loop, so the caller's
// blocks stay raw. Frames are samples divided by channels: 960 samples at 2 channels give 480
// frames.
std::vector<short> offline(const RadioFX_Settings& values, const std::vector<std::vector<short>>& blocks,
                           int channels) {
    // The chain takes its settings through a shared_ptr, so the given snapshot is loaded field by
    // field into a new shared object.
    auto settings = std::make_shared<RadioFX_Settings>();
    settings->enabled = values.enabled.load();
    settings->low_freq = values.low_freq.load();
    settings->high_freq = values.high_freq.load();
    settings->fudge = values.fudge.load();
    settings->rm_mod_freq = values.rm_mod_freq.load();
    settings->rm_mix = values.rm_mix.load();
    settings->o_freq_lo = values.o_freq_lo.load();
    settings->o_freq_hi = values.o_freq_hi.load();
    RadioFX_Chain chain(settings);
    std::vector<short> last;
    for (std::vector<short> block : blocks) {
        chain.process(block.data(), static_cast<int>(block.size()) / channels, channels);
        last = block;
    }
    return last;
}

}  // namespace

// Four tones at 500, 600, 700 and 800 Hz must match a chain that was fed all four. This shows that
// a single chain processed the whole talk.
TEST_F(RadioTest, GameTalkerIsProcessedWithTheGamesSet) {
    bindGame();
    radioFx(scene.alice, kGameRadio);
    EXPECT_TRUE(talk(scene.connection, scene.alice, STATUS_TALKING));
    EXPECT_TRUE(radio->hasChain(scene.connection, scene.alice));

    RadioFX_Settings expected;
    setFromGameRadio(expected);
    std::vector<std::vector<short>> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(tone(480, 1, 500.0 + 100 * i));
    std::vector<short> out;
    for (const auto& block : blocks) out = process(scene.connection, scene.alice, block);
    EXPECT_EQ(out, offline(expected, blocks, 1));
    EXPECT_NE(out, blocks.back());

    // Disabled by the game: the next block passes untouched.
    radioFx(scene.alice, "{\"Enabled\":false}");
    // The chain still exists but follows the game's Enabled flag, which now reads false.
    const auto block = tone(480, 1);
    EXPECT_EQ(process(scene.connection, scene.alice, block), block);
    EXPECT_TRUE(tandrel->HasRadioFXEntry(scene.alice));  // held by the chain

    EXPECT_FALSE(talk(scene.connection, scene.alice, STATUS_NOT_TALKING));
    EXPECT_TRUE(radio->isHeld(scene.connection, scene.alice)) << "the chain waits for the voice's tail";
    // Moves past the hold so that the held chain is released.
    letTailsEnd();
    EXPECT_FALSE(radio->hasChain(scene.connection, scene.alice));
}

// The own client and a connection the game is not bound to get no chain, so stereo blocks come
// back bit-identical.
TEST_F(RadioTest, OwnClientAndOtherConnectionsPassUntouched) {
    bindGame();
    radioFx(scene.me, kGameRadio);
    EXPECT_FALSE(talk(scene.connection, scene.me, STATUS_TALKING));
    EXPECT_FALSE(radio->hasChain(scene.connection, scene.me));
    EXPECT_FALSE(talk(other, stranger, STATUS_TALKING));

    const auto block = tone(480, 2);
    EXPECT_EQ(process(scene.connection, scene.me, block, 2), block);
    EXPECT_EQ(process(other, stranger, block, 2), block);
}

// A repeated TALKING and a TALKING_WHILE_DISABLED status must neither restart nor reset the chain.
TEST_F(RadioTest, SecondTalkEventKeepsTheChainAndStatusTwoChangesNothing) {
    bindGame();
    radioFx(scene.alice, kGameRadio);
    talk(scene.connection, scene.alice, STATUS_TALKING);
    RadioFX_Settings expected;
    setFromGameRadio(expected);
    const std::vector<std::vector<short>> blocks = {tone(480, 1, 400), tone(480, 1, 900)};
    process(scene.connection, scene.alice, blocks[0]);
    talk(scene.connection, scene.alice, STATUS_TALKING);
    talk(scene.connection, scene.alice, STATUS_TALKING_WHILE_DISABLED);
    // The chain kept its state: the second block continues from the first.
    EXPECT_EQ(process(scene.connection, scene.alice, blocks[1]), offline(expected, blocks, 1));
}

TEST_F(RadioTest, NoGameControlObjectMeansNoGameChain) {
    bindGame();
    radioFx(scene.alice, kGameRadio);  // the store has it, but the module cannot ask
    // The store still holds Alice's set, but without a control object no game chain is made and
    // the block passes through.
    radio->setGameControl(nullptr);
    talk(scene.connection, scene.alice, STATUS_TALKING);
    const auto block = tone(480, 1);
    EXPECT_EQ(process(scene.connection, scene.alice, block), block);
}

TEST_F(RadioTest, BlacklistToggleFlipsATalkingGameClientsFlag) {
    bindGame();
    radioFx(scene.alice, kGameRadio);
    talk(scene.connection, scene.alice, STATUS_TALKING);
    const auto block = tone(480, 1);

    // While the client is talking, each toggle takes effect on the very next block.
    radio->toggleClientBlacklisted(scene.connection, scene.alice);
    EXPECT_TRUE(radio->isClientBlacklisted(scene.connection, scene.alice));
    EXPECT_EQ(process(scene.connection, scene.alice, block), block);
    radio->toggleClientBlacklisted(scene.connection, scene.alice);
    EXPECT_FALSE(radio->isClientBlacklisted(scene.connection, scene.alice));
    EXPECT_NE(process(scene.connection, scene.alice, block), block);

    // While silent only the list changes; the game's flag rules the next talk.
    talk(scene.connection, scene.alice, STATUS_NOT_TALKING);
    // This third toggle puts Alice back on the list, yet the next talk is processed because the
    // game's flag decides.
    radio->toggleClientBlacklisted(scene.connection, scene.alice);
    talk(scene.connection, scene.alice, STATUS_TALKING);
    EXPECT_NE(process(scene.connection, scene.alice, block), block);
}

TEST_F(RadioTest, NamedSetsAreCreatedOnFirstSetterCall) {
    // A setter given an unknown name creates the set. Every other field keeps its default, so
    // enabled is false and the frequencies are zero.
    radio->setDestruction("Custom", 7.5);
    auto& sets = radio->settingsMap();
    ASSERT_EQ(sets.count("Custom"), 1u);
    const RadioFX_Settings& s = sets.at("Custom");
    EXPECT_EQ(s.fudge.load(), 7.5);
    EXPECT_FALSE(s.enabled.load());
    EXPECT_EQ(s.low_freq.load(), 0.0);
    EXPECT_EQ(s.o_freq_hi.load(), 0.0);
    // A non-ASCII name given as UTF-8 is found again under the same UTF-8 key.
    radio->setSettingsEnabled(QString::fromUtf8("Ünïcode"), true);
    EXPECT_TRUE(sets.at("Ünïcode").enabled.load());
}

TEST_F(RadioTest, SwitchingOffReleasesChainsAndSwitchingOnReplays) {
    bindGame();
    radioFx(scene.alice, kGameRadio);
    QSignalSpy enabledSet(radio.get(), &Module::enabledSet);
    talk(scene.connection, scene.alice, STATUS_TALKING);
    ASSERT_TRUE(radio->hasChain(scene.connection, scene.alice));

    // Switching off drops every chain at once, with nothing left to reclaim later.
    radio->setEnabled(false);
    EXPECT_EQ(radio->chainCount(), 0u);
    EXPECT_TRUE(radio->reclaim());
    const auto block = tone(480, 1);
    EXPECT_EQ(process(scene.connection, scene.alice, block), block);
    EXPECT_TRUE(host->hasLogLine("Radio: enabled: false"));

    radio->setEnabled(true);  // the tracker still knows Alice talks
    EXPECT_TRUE(radio->hasChain(scene.connection, scene.alice));
    radio->setEnabled(true);  // unchanged: nothing emitted
    // Two emissions: one for false and one for the first true. The repeated true emits nothing.
    EXPECT_EQ(enabledSet.count(), 2);
}

TEST_F(RadioTest, HomeIdReplaysTalkersOnlyForARealTab) {
    bindGame();
    // Only the tracker hears this event, so Bob's chain can come only from a replay.
    talkers->onTalkStatusChangeEvent(scene.connection, STATUS_TALKING, 0, scene.bob);  // the module missed it
    // Home id 0 triggers no replay. A real connection id replays the tracker's talkers.
    radio->setHomeId(0);
    EXPECT_FALSE(radio->hasChain(scene.connection, scene.bob));
    radio->setHomeId(scene.connection);
    EXPECT_EQ(radio->homeId(), scene.connection);
    EXPECT_TRUE(radio->hasChain(scene.connection, scene.bob));
}
