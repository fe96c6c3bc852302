-- ardour7-lua create_session.lua DIR NAME FORMAT LABEL
-- A new 48 kHz session with one MIDI track, "Sorkel", playing the instrument in FORMAT (LV2 or
-- VST3). Prints the presets Ardour lists for the plug-in ("preset LABEL factory|user"; for VST3
-- Ardour lists only preset files there) and how the instance offers the preset LABEL
-- ("instance preset LABEL factory|user").
local dir, name, format, label = arg[1], arg[2], arg[3], arg[4]
local wanted = format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
assert(create_session(dir, name, 48000), "cannot create the session")

local info = nil
for p in ARDOUR.LuaAPI.list_plugins():iter() do
	if p.name == "Sorkel" and p.type == wanted then info = p end
end
assert(info, "Ardour does not list Sorkel as " .. format)
for ps in info:get_presets():iter() do
	print("preset " .. ps.label .. " " .. (ps.user and "user" or "factory"))
end

local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
	ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "Sorkel",
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
assert(tracks:size() == 1, "no MIDI track")
local plugin = tracks:front():nth_plugin(0):to_insert():plugin(0)
local preset = plugin:preset_by_label(label)
if preset and preset.valid then
	print("instance preset " .. preset.label .. " " .. (preset.user and "user" or "factory"))
end
Session:save_state("", false, false, false, false, false)
close_session()
