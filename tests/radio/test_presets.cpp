// Which parameters a talker's voice gets: the game's per-client set on the game's connection, the
// user's presets everywhere else.
#include "tests/radio/radio_fixture.h"

namespace {

// Defaults to an enabled 300 to 3000 Hz band on input and output with no destruction or ring
// modulation; the three presets below override these.
struct Preset {
    bool enabled = true;
    double lo = 300, hi = 3000, fudge = 0, rmFreq = 0, rmMix = 0, outLo = 300, outHi = 3000;
};

// Sets all eight values of the named preset through the module's setters, so the preset exists in
// the module afterwards.
void setPreset(Radio& radio, const QString& name, const Preset& p) {
    radio.setSettingsEnabled(name, p.enabled);
    radio.setInLoFreq(name, p.lo);
    radio.setInHiFreq(name, p.hi);
    radio.setDestruction(name, p.fudge);
    radio.setRingModFrequency(name, p.rmFreq);
    radio.setRingModMix(name, p.rmMix);
    radio.setOutLoFreq(name, p.outLo);
    radio.setOutHiFreq(name, p.outHi);
}

// The voice an offline chain makes of the blocks with the preset's values.
std::vector<short> offlinePreset(const Preset& p, const std::vector<std::vector<short>>& blocks, int channels) {
    // The same eight values go into a standalone settings object driving a fresh chain that has no
    // module around it.
    auto settings = std::make_shared<RadioFX_Settings>();
    settings->enabled = p.enabled;
    settings->low_freq = p.lo;
    settings->high_freq = p.hi;
    settings->fudge = p.fudge;
    settings->rm_mod_freq = p.rmFreq;
    settings->rm_mix = p.rmMix;
    settings->o_freq_lo = p.outLo;
    settings->o_freq_hi = p.outHi;
    RadioFX_Chain chain(settings);
    std::vector<short> last;
    // Each block is copied before processing, so the caller's blocks stay unchanged. Only the last
    // result is returned, but the chain's state after the earlier blocks shapes it; the frame
    // count is samples divided by channels, e.g. 480 mono samples give 480 frames.
    for (std::vector<short> block : blocks) {
        chain.process(block.data(), static_cast<int>(block.size()) / channels, channels);
        last = block;
    }
    return last;
}

const Preset kHome{true, 500, 2000, 0, 0, 0, 600, 1800};
// Only Whisper uses ring modulation, a 25 Hz tone at full mix, so a wrong choice of preset shows
// in the output.
const Preset kWhisper{true, 200, 1200, 0, 25, 1.0, 250, 1100};
const Preset kOther{true, 800, 4000, 0, 0, 0, 900, 3500};

class PresetTest : public RadioTest {
protected:
    void SetUp() override {
        RadioTest::SetUp();
        setPreset(*radio, "Home", kHome);
        setPreset(*radio, "Whisper", kWhisper);
        setPreset(*radio, "Other", kOther);
    }
    // Two blocks through the module, compared with an offline chain of the expected preset.
    void expectPreset(uint64 connection, anyID client, const Preset* preset) {
        // Two differing blocks pass through both the module and the offline chain, so state
        // carried from block to block must match too. With a null preset the last block must come
        // back unchanged.
        const std::vector<std::vector<short>> blocks = {tone(480, 1, 450), tone(480, 1, 750)};
        std::vector<short> out;
        for (const auto& block : blocks) out = process(connection, client, block);
        if (preset) EXPECT_EQ(out, offlinePreset(*preset, blocks, 1));
        else EXPECT_EQ(out, blocks.back());
    }
};

}  // namespace

// The same talker gets Other while another connection is home and Home once its own connection
// becomes home. After the talker stops and letTailsEnd runs, the next talk uses the new choice.
TEST_F(PresetTest, TabDecidesBetweenHomeAndOther) {
    radio->setHomeId(scene.connection);
    talk(other, stranger, STATUS_TALKING);
    expectPreset(other, stranger, &kOther);
    talk(other, stranger, STATUS_NOT_TALKING);
    letTailsEnd();

    radio->setHomeId(other);  // the user switches to that tab
    talk(other, stranger, STATUS_TALKING);
    expectPreset(other, stranger, &kHome);
}

// The whisper flag chooses Whisper even on the home connection.
TEST_F(PresetTest, AReceivedWhisperGetsTheWhisperPreset) {
    radio->setHomeId(other);
    talk(other, stranger, STATUS_TALKING, true);
    expectPreset(other, stranger, &kWhisper);
}

TEST_F(PresetTest, NoGameBoundMeansPresetsOnEveryConnection) {
    radio->setHomeId(scene.connection);
    talk(scene.connection, scene.alice, STATUS_TALKING);
    expectPreset(scene.connection, scene.alice, &kHome);
}

// On the game's connection the game's set replaces Home. Before the game sends anything the voice
// passes unchanged; after kGameRadio it matches a 30 Hz, 0.3-mix ring modulation with a 400 to
// 2500 Hz output.
TEST_F(PresetTest, TheGameRulesItsConnectionWhateverThePresetsSay) {
    bindGame();
    radio->setHomeId(scene.connection);
    talk(scene.connection, scene.alice, STATUS_TALKING);  // the game has sent nothing: disabled set
    expectPreset(scene.connection, scene.alice, nullptr);
    talk(scene.connection, scene.alice, STATUS_NOT_TALKING);

    radioFx(scene.alice, kGameRadio);
    talk(scene.connection, scene.alice, STATUS_TALKING);
    Preset asGame{true, 300, 3000, 0, 30, 0.3, 400, 2500};
    expectPreset(scene.connection, scene.alice, &asGame);
}

TEST_F(PresetTest, DisabledPresetBlacklistAndOwnClientPassUntouched) {
    radio->setHomeId(other);
    radio->setSettingsEnabled("Home", false);
    talk(other, stranger, STATUS_TALKING);
    expectPreset(other, stranger, nullptr);

    radio->setSettingsEnabled("Home", true);  // switched on while talking: the next block has it
    radio->toggleClientBlacklisted(other, stranger);
    expectPreset(other, stranger, nullptr);
    radio->toggleClientBlacklisted(other, stranger);
    // After the second toggle the client is off the blacklist, and its voice is processed again.
    EXPECT_NE(process(other, stranger, tone(480, 1)), tone(480, 1));

    // Blacklisted before talking: excluded from the start.
    radio->toggleClientBlacklisted(scene.connection, scene.bob);
    talk(scene.connection, scene.bob, STATUS_TALKING);
    expectPreset(scene.connection, scene.bob, nullptr);

    talk(other, 1, STATUS_TALKING);  // the own client on that connection
    // No chain is made for the own client at all.
    EXPECT_FALSE(radio->hasChain(other, 1));
}

TEST_F(PresetTest, AnEditWhileTalkingChangesTheNextBlock) {
    radio->setHomeId(other);
    talk(other, stranger, STATUS_TALKING);
    const auto block = tone(480, 1, 1000);
    const auto before = process(other, stranger, block);
    // Home's output band moves from 600 to 1800 Hz down to 1000 to 1100 Hz between two identical
    // blocks.
    radio->setOutHiFreq("Home", 1100);
    radio->setOutLoFreq("Home", 1000);
    EXPECT_NE(process(other, stranger, block), before);
}

TEST_F(PresetTest, AMissingPresetLeavesTheVoiceAlone) {
    // A module with no presets set: even enabled, on its home connection and with the talker
    // active, it leaves the samples unchanged.
    Radio fresh(nullptr, talkers.get(), "fresh");
    fresh.setEnabled(true);
    fresh.setHomeId(other);
    talkers->onTalkStatusChangeEvent(other, STATUS_TALKING, 0, stranger);
    fresh.onTalkStatusChanged(other, STATUS_TALKING, false, stranger, false);
    auto block = tone(480, 1);
    const auto original = block;
    fresh.ProcessVoiceData(other, stranger, block.data(), 480, 1);
    EXPECT_EQ(block, original);
}
