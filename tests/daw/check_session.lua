-- ardour7-lua check_session.lua DIR NAME
-- Opens the saved session in a fresh process and prints what Ardour restored: the preset it
-- remembers for the Sorkel track.
assert(load_session(arg[1], arg[2]), "cannot load the session")
local plugin = Session:route_by_name("Sorkel"):nth_plugin(0):to_insert():plugin(0)
print("last preset " .. plugin:last_preset().label)
close_session()
