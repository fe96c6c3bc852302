-- ardour7-lua edit_session.lua DIR NAME PRESET CC_VALUE [PARAM=VALUE ...]
-- Opens the session, chooses the factory preset PRESET on the Sorkel track, turns the knob on
-- controller 1 (Sorkel's default learned control, the cutoff) to CC_VALUE and sets each named
-- host parameter (formats whose parameters Ardour exposes as controls) to VALUE, then saves.
local dir, name, presetLabel, ccValue = arg[1], arg[2], arg[3], tonumber(arg[4])
assert(load_session(dir, name), "cannot load the session")
local insert = Session:route_by_name("Sorkel"):nth_plugin(0):to_insert()
assert(not insert:isnil(), "no instrument on the track")
local plugin = insert:plugin(0)

local preset = plugin:preset_by_label(presetLabel)
assert(preset and preset.valid, "no preset " .. presetLabel)
assert(plugin:load_preset(preset), "cannot load preset " .. presetLabel)
sleep(0.5)

local function control(label)
	for p = 0, plugin:parameter_count() - 1 do
		if plugin:parameter_is_control(p) and plugin:parameter_label(p) == label then return p end
	end
	return nil
end

local parser = ARDOUR.RawMidiParser()
for _, byte in ipairs({0xB0, 1, ccValue}) do
	if parser:process_byte(byte) then
		insert:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer())
	end
end
-- The engine plays the controller and the plug-in reports the moved cutoff to the host from its
-- message thread. Where host parameters follow, they are set only once Ardour has heard of it,
-- so they are the last edits and the ones the session keeps.
sleep(1)
if #arg >= 5 then
	local cutoff = control("Cutoff")
	assert(cutoff, "no host parameter Cutoff")
	local wanted = ccValue / 127
	local waited = 0
	while math.abs(ARDOUR.LuaAPI.get_processor_param(insert, cutoff, true) - wanted) > 0.01 and waited < 20 do
		sleep(0.25)
		waited = waited + 0.25
	end
	assert(math.abs(ARDOUR.LuaAPI.get_processor_param(insert, cutoff, true) - wanted) <= 0.01,
		"Ardour did not hear of the controller's cutoff (" .. ARDOUR.LuaAPI.get_processor_param(insert, cutoff, true) .. ")")
end

for i = 5, #arg do
	local label, value = string.match(arg[i], "^(.-)=(.*)$")
	local p = control(label)
	assert(p, "no host parameter " .. label)
	assert(ARDOUR.LuaAPI.set_processor_param(insert, p, tonumber(value)), "cannot set " .. label)
end
sleep(1) -- the engine runs the plug-in, which takes the controller and the values
Session:save_state("", false, false, false, false, false)
local last = plugin:last_preset()
print("last preset " .. last.label)
close_session()
