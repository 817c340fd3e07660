<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>context_menu</name>
    <message>
        <source>Radio FX</source>
        <translation>Funk-FX</translation>
    </message>
    <message>
        <source>Radio FX: Toggle Client Blacklisted [temp]</source>
        <translation>Funk-FX: Client sperren/freigeben [vorübergehend]</translation>
    </message>
</context>
<context>
    <name>ConfigRadioGroupBox</name>
    <message>
        <source>GroupBox</source>
        <translation>Gruppe</translation>
    </message>
    <message>
        <source>Destruction</source>
        <translation>Zerstörung</translation>
    </message>
    <message>
        <source>Ring Modulator</source>
        <translation>Ringmodulator</translation>
    </message>
    <message>
        <source>Modulator Frequency</source>
        <translation>Modulatorfrequenz</translation>
    </message>
    <message>
        <source>Mix</source>
        <translation>Mischung</translation>
    </message>
</context>
</TS>
