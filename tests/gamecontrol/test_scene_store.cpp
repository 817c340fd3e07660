// The 3D scene store: which /3DSync creates, updates, keeps or removes a client's radio parameter
// set, and what GetRadioFXSettings hands the radio module.
#include "tests/gamecontrol/gamecontrol_fixture.h"

namespace {

// SetUp assigns the scene connection before every test, and GetRadioFXSettings hands out sets only
// for the assigned connection.
class SceneStore : public GameControlTest {
protected:
    void SetUp() override {
        GameControlTest::SetUp();
        Assign();
    }

    // The radioFX text is inserted raw, so a test can pass null or a partial object; the client
    // always sits at the origin.
    httplib::Result SyncRadio(anyID client, const std::string& radioFX) {
        return Post("/3DSync", "[{\"RemoteClients\":[{\"ClientID\":" + std::to_string(client) +
                                   ",\"Position\":{\"x\":0,\"y\":0,\"z\":0},\"RadioFX\":" + radioFX + "}]}]");
    }

    // The seven numeric members are loaded in a fixed order: in range low and high, fudge, ring
    // modulator frequency and mix, then out range low and high. Enabled is checked separately.
    static std::vector<double> Values(const RadioFX_Settings& s) {
        return {s.low_freq.load(), s.high_freq.load(), s.fudge.load(),    s.rm_mod_freq.load(),
                s.rm_mix.load(),   s.o_freq_lo.load(), s.o_freq_hi.load()};
    }
};

TEST_F(SceneStore, EntriesMoveBetweenAbsentDisabledAndEnabled) {
    struct Case {
        std::string name;
        bool entryBefore;    // an entry exists before the request
        bool heldElsewhere;  // the radio module holds the set
        std::string radioFX;
        bool entryAfter;
        bool enabledAfter;
    };
    const std::vector<Case> cases = {
        {"absent, enabled: created", false, false, "{\"Enabled\":true}", true, true},
        {"absent, disabled: nothing created", false, false, "{\"Enabled\":false}", false, false},
        {"present, enabled: kept", true, false, "{\"Enabled\":true}", true, true},
        {"present, disabled, nobody holds it: removed", true, false, "{\"Enabled\":false}", false, false},
        {"present, disabled, held by a talker: kept disabled", true, true, "{\"Enabled\":false}", true, false},
        {"present, held, enabled again", true, true, "{\"Enabled\":true}", true, true},
        {"radio effect null: store untouched", false, false, "null", false, false},
    };
    // The id starts at 100 and grows by one per row, so rows use ids 101 to 107 and none inherits
    // an entry from an earlier row.
    anyID client = 100;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ++client;  // a fresh id per row
        std::shared_ptr<RadioFX_Settings> held;
        // GetRadioFXSettings on the assigned connection creates the entry; when no one else is
        // meant to hold it, the pointer is dropped so that only the store keeps it.
        if (row.entryBefore) {
            held = tandrel->GetRadioFXSettings(scene.connection, client);
            ASSERT_TRUE(held);
            if (!row.heldElsewhere) held.reset();
        }
        // The client is registered with the host so the sync can address it.
        host->addClient(scene.connection, "Player", scene.teamA, 0, client);
        auto res = SyncRadio(client, row.radioFX);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        ASSERT_EQ(res->status, 200);
        // A successful /3DSync answers with the body "null".
        ASSERT_EQ(res->body, "null");
        EXPECT_EQ(tandrel->HasRadioFXEntry(client), row.entryAfter);
        // held is non-null only in the rows where the radio module is meant to hold the set.
        if (held) {
            EXPECT_EQ(held->enabled.load(), row.enabledAfter);
        }
        if (row.entryAfter) {
            auto stored = tandrel->GetRadioFXSettings(scene.connection, client);
            EXPECT_EQ(stored->enabled.load(), row.enabledAfter);
            if (held) {
                // Pointer equality shows that the store kept the held object instead of replacing
                // it with a new one.
                EXPECT_EQ(stored, held);
            }
        }
    }
}

TEST_F(SceneStore, ANewSetHoldsOnlyWhatTheGameSent) {
    ASSERT_TRUE(SyncRadio(scene.alice, "{\"Enabled\":true}"));
    auto set = tandrel->GetRadioFXSettings(scene.connection, scene.alice);
    EXPECT_TRUE(set->enabled.load());
    // A new set starts with all seven values at zero; only enabled is set.
    EXPECT_EQ(Values(*set), std::vector<double>(7, 0.0));
}

// A set the radio module still holds (a talker, or a stopped talker's chain not yet reclaimed)
// stays in the store when the game switches it off; enabled again, it starts from zero like a new
// set instead of bringing back the old bands.
TEST_F(SceneStore, ASetSwitchedOffWhileHeldComesBackAsANewSetWould) {
    // The test takes the set before the first sync, so its own pointer plays the radio module's
    // holder.
    auto held = tandrel->GetRadioFXSettings(scene.connection, scene.alice);
    ASSERT_TRUE(SyncRadio(scene.alice, "{\"Enabled\":true,\"FrequencyRangeIn\":[300,3000],\"Fudge\":2}"));
    ASSERT_TRUE(SyncRadio(scene.alice, "{\"Enabled\":false}"));
    EXPECT_FALSE(held->enabled.load());
    ASSERT_TRUE(SyncRadio(scene.alice, "{\"Enabled\":true,\"Fudge\":5}"));
    EXPECT_EQ(tandrel->GetRadioFXSettings(scene.connection, scene.alice), held) << "the chain's set comes back";
    EXPECT_TRUE(held->enabled.load());
    // [300,3000] and fudge 2 were cleared when the set was switched off, so only the fudge 5 sent
    // last is nonzero.
    EXPECT_EQ(Values(*held), (std::vector<double>{0, 0, 5, 0, 0, 0, 0}));
}

TEST_F(SceneStore, EveryValueGoesToItsMemberAndAbsentPartsKeepTheirs) {
    auto set = tandrel->GetRadioFXSettings(scene.connection, scene.alice);
    auto res = SyncRadio(scene.alice,
                         "{\"Enabled\":true,\"FrequencyRangeIn\":[300,3000],\"RingModulator\":{\"Frequency\":40,"
                         "\"Mix\":0.25},\"Fudge\":2.5,\"FrequencyRangeOut\":[400,2800]}");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    ASSERT_EQ(res->status, 200);
    EXPECT_TRUE(set->enabled.load());
    EXPECT_EQ(Values(*set), (std::vector<double>{300, 3000, 2.5, 40, 0.25, 400, 2800}));

    // Ring modulator null and the missing ranges leave 300, 3000, 40, 0.25, 400 and 2800
    // untouched; only fudge changes to 5.
    res = SyncRadio(scene.alice, "{\"Enabled\":true,\"Fudge\":5,\"RingModulator\":null}");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(Values(*set), (std::vector<double>{300, 3000, 5, 40, 0.25, 400, 2800}));

    // No range test: the values are stored as sent.
    res = SyncRadio(scene.alice, "{\"Enabled\":true,\"FrequencyRangeIn\":[-1,1e300]}");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(set->low_freq.load(), -1.0);
    EXPECT_EQ(set->high_freq.load(), 1e300);
}

// The one-element range fails after enabled and low_freq are already written, so the request
// answers 500 while those writes stay and fudge, which comes later, remains 0.
TEST_F(SceneStore, AnInterruptedUpdateLeavesTheValuesWrittenSoFar) {
    auto set = tandrel->GetRadioFXSettings(scene.connection, scene.alice);
    auto res = SyncRadio(scene.alice, "{\"Enabled\":true,\"FrequencyRangeIn\":[300],\"Fudge\":7}");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 500);
    EXPECT_TRUE(set->enabled.load());
    EXPECT_EQ(set->low_freq.load(), 300.0);
    EXPECT_EQ(set->fudge.load(), 0.0);
}

// Without Enabled the request fails before any entry is created.
TEST_F(SceneStore, ARadioEffectWithoutEnabledTouchesNothing) {
    auto res = SyncRadio(scene.alice, "{\"Fudge\":7}");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 500);
    EXPECT_FALSE(tandrel->HasRadioFXEntry(scene.alice));
}

// Body order is b then a, but the calls arrive as alice then bob, so an object's clients follow
// sorted key order, not text order.
TEST_F(SceneStore, RemoteClientsGivenAsAnObjectAreTakenInKeyOrder) {
    const std::string position = "\"Position\":{\"x\":0,\"y\":0,\"z\":0}";
    auto res =
        Post("/3DSync", "[{\"RemoteClients\":{\"b\":{\"ClientID\":" + std::to_string(scene.bob) + "," + position +
                            "},\"a\":{\"ClientID\":" + std::to_string(scene.alice) + "," + position + "}}}]");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    ASSERT_EQ(res->status, 200);
    const auto calls = host->calls3D();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].client, scene.alice);
    EXPECT_EQ(calls[1].client, scene.bob);
}

// Volume null counts as absent and makes no call, while Volume true counts as given and makes one.
TEST_F(SceneStore, VolumeIsSetOnlyWhenGiven) {
    struct Case {
        std::string volume;  // the member text, empty for none
        size_t volumeCalls;
    };
    const std::vector<Case> cases = {{"", 0}, {",\"Volume\":null", 0}, {",\"Volume\":0", 1}, {",\"Volume\":true", 1}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.volume);
        host->clearRecords();
        auto res = Post("/3DSync", "[{\"RemoteClients\":[{\"ClientID\":" + std::to_string(scene.alice) +
                                       ",\"Position\":{\"x\":0,\"y\":0,\"z\":0}" + row.volume + "}]}]");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        ASSERT_EQ(res->status, 200);
        EXPECT_EQ(host->callCount("setClientVolumeModifier"), row.volumeCalls);
    }
}

// None of these bodies yields a client: the outer value can be non-array, an empty array, a
// non-object element, or an object with no clients, and each answers 200 "null" with no client
// calls.
TEST_F(SceneStore, EmptyScenesApplyNothing) {
    for (const std::string body : {"[{}]", "[]", "null", "[5]", "[[1,2]]", "[{\"RemoteClients\":null}]",
                                   "[{\"Settings\":null,\"Listener\":null,\"RemoteClients\":[]}]"}) {
        SCOPED_TRACE(body);
        host->clearRecords();
        auto res = Post("/3DSync", body);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "null");
        EXPECT_EQ(ClientCallsWithoutLogging(), 0u);
    }
}

// Another connection gets a null set and creates no entry; on the assigned connection the first
// call creates a disabled entry and the second returns the same pointer.
TEST_F(SceneStore, OnlyTheAssignedConnectionGetsParameterSets) {
    const uint64 other = host->addConnection("Other");
    EXPECT_FALSE(tandrel->GetRadioFXSettings(other, scene.alice));
    EXPECT_FALSE(tandrel->HasRadioFXEntry(scene.alice));

    auto first = tandrel->GetRadioFXSettings(scene.connection, scene.alice);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->enabled.load());
    EXPECT_EQ(tandrel->GetRadioFXSettings(scene.connection, scene.alice), first);
    // The store is keyed by client id alone and survives a new assignment.
    EXPECT_TRUE(tandrel->HasRadioFXEntry(scene.alice));
}

// Switched off while held, the entry stays with its values reset; once the holder lets go, a
// second switch-off removes it.
TEST_F(SceneStore, ASetOutlivesItsRemovalForItsHolder) {
    ASSERT_TRUE(SyncRadio(scene.alice, "{\"Enabled\":true,\"Fudge\":3}"));
    auto held = tandrel->GetRadioFXSettings(scene.connection, scene.alice);
    ASSERT_TRUE(SyncRadio(scene.alice, "{\"Enabled\":false}"));
    EXPECT_TRUE(tandrel->HasRadioFXEntry(scene.alice));
    EXPECT_FALSE(held->enabled.load());
    EXPECT_EQ(held->fudge.load(), 0.0) << "switched off, the set forgets its values";
    held.reset();
    ASSERT_TRUE(SyncRadio(scene.alice, "{\"Enabled\":false}"));
    EXPECT_FALSE(tandrel->HasRadioFXEntry(scene.alice));
}

}  // namespace
