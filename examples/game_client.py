#!/usr/bin/env python3
"""A minimal game client for Tandrel's game API, with the Python standard library only.

It binds itself to the voice client's current server tab, keeps the binding alive with /ping, and
pushes a 3D scene with one remote player who walks around the listener in a circle and speaks over a
"walkie-talkie" radio preset. Run it against tandrel-host (bash scripts/run.sh) or a real voice client
with the plugin installed:

    python3 examples/game_client.py

tandrel-host writes what the remote player's voice sounded like to tandrel-host-out/NAME-ID.wav. In
its built-in scene Alice talks every 12 seconds; the default 16 seconds cover at least one of her
talks from its start (a talk that began before the game bound the server keeps the user's presets
until it ends).

Options: --url (default http://127.0.0.1:60080), --client ID (the remote player; default: someone who
talks in the own channel, else the first other client there), --seconds, --rate (scene updates per
second).
"""
import argparse
import json
import math
import sys
import time
import urllib.error
import urllib.request

WALKIE_TALKIE = {
    "Enabled": True,
    "FrequencyRangeIn": [400, 2800],
    "RingModulator": {"Frequency": 0, "Mix": 0},
    "Fudge": 4.0,
    "FrequencyRangeOut": [500, 2500],
}


class GameApi:
    """Every route takes a JSON array whose first element is the parameter object."""

    def __init__(self, url):
        self.url = url.rstrip("/")

    def call(self, route, params=None):
        body = json.dumps([params] if params is not None else []).encode("utf-8")
        request = urllib.request.Request(self.url + route, data=body, method="POST",
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=5) as response:
                return json.loads(response.read() or b"null")
        except urllib.error.HTTPError as error:
            detail = error.read().decode("utf-8", "replace") or error.headers.get("EXCEPTION_WHAT", "")
            raise RuntimeError(f"{route} answered {error.code}: {detail}") from None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--url", default="http://127.0.0.1:60080")
    parser.add_argument("--client", type=int, default=0, help="client id of the remote player")
    parser.add_argument("--seconds", type=float, default=16.0)
    parser.add_argument("--rate", type=float, default=20.0, help="scene updates per second")
    args = parser.parse_args()

    api = GameApi(args.url)
    try:
        server = api.call("/getCurrentServer")[0]
    except (urllib.error.URLError, ConnectionError) as error:
        sys.exit(f"cannot reach the game API at {args.url}: {error}")
    connection = server["ConnectionID"]
    print(f"bound to connection {connection} ({server['ServerIP']}:{server['ServerPort']})")
    print("plugin:", api.call("/getPluginInfo")[0]["Version"])

    # Ping before binding: the watchdog that /initialize starts counts from the last ping, and moves
    # the user to the default channel once the game has been silent for the timeout.
    api.call("/ping")
    # Bind first (every other route acts on the bound connection), then name the channel the user is
    # in now as the default: if the game stops pinging for 5 seconds, the user is moved back there.
    api.call("/initialize", {"ConnectionID": connection, "DefaultChannelID": 0,
                             "DefaultChannelPassword": "", "PingWatchdogTimeout": 5})
    me = api.call("/getSelfClientID")[0]["SelfClientID"]
    channel = api.call("/getChannelOfClient", {"ClientID": me})[0]["ClientChannelID"]
    api.call("/initialize", {"ConnectionID": connection, "DefaultChannelID": channel,
                             "DefaultChannelPassword": "", "PingWatchdogTimeout": 5})
    members = api.call("/getChannelClientList", {"ChannelID": channel})[0]["ChannelClientList"]
    talking = api.call("/getClientsTalking")[0]["ClientIDsTalking"]
    talker = (args.client or next((c for c in talking if c != me), 0)
              or next((c for c in members if c != me), 0))
    if not talker:
        sys.exit("nobody else is in the own channel; pass --client ID")
    print(f"own client {me} in channel {channel}; remote player {talker}")

    api.call("/3DSync", {"Settings": {"DistanceFactor": 1.0, "RolloffScale": 1.0}})
    start = time.monotonic()
    last_ping = -1.0
    while (now := time.monotonic() - start) < args.seconds:
        if now - last_ping >= 1.0:
            api.call("/ping")
            last_ping = now
        angle = now * 0.8
        api.call("/3DSync", {
            "Listener": {"Position": {"x": 0, "y": 0, "z": 0}, "Forward": {"x": 0, "y": 0, "z": 1},
                         "Up": {"x": 0, "y": 1, "z": 0}},
            "RemoteClients": [{
                "ClientID": talker,
                "Position": {"x": 10 * math.cos(angle), "y": 0, "z": 10 * math.sin(angle)},
                "Volume": 0.0,
                "RadioFX": WALKIE_TALKIE,
            }],
        })
        time.sleep(1.0 / args.rate)

    api.call("/3DSync", {"RemoteClients": [{"ClientID": talker, "Position": {"x": 0, "y": 0, "z": 0},
                                            "RadioFX": {"Enabled": False}}]})
    print("done; the radio effect is off again")


if __name__ == "__main__":
    main()
