-- Drives a headless Ardour session for the MurkCoil round trip; run by
-- ardour_roundtrip.py through ardour7-lua, configured from the environment:
--   MKC_MODE    list | create | reload
--   MKC_DIR, MKC_NAME   session folder and name
--   MKC_TYPE    LV2 | VST3 | LXVST;  MKC_ID  the plug-in's URI / unique id
--   MKC_SET     "time=3000,tone=-20,...": values in the units Ardour shows
--   MKC_INPUT, MKC_FRAMES   interleaved stereo float32 file for the feeder
--   MKC_RECORD  raw float32 file for what the recorder after MurkCoil caught
--   MKC_EXPORT  export folder instead (MKC_PRESET  export preset id)
-- Every result is printed as a line starting with "MKC ".

local function env (k) return os.getenv (k) or "" end
local function out (...) print ("MKC " .. table.concat ({...}, "|")) end
local function die (msg) out ("ERROR", msg) close_session () os.exit (1) end

local mode = env ("MKC_MODE")
local ptype = ({ LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3, LXVST = ARDOUR.PluginType.LXVST })[env ("MKC_TYPE")]
local PROPERTY_AUTOMATION = 8 -- ARDOUR::PluginPropertyAutomation, not exported to Lua

AudioEngine:set_backend ("None (Dummy)", "", "")

if mode == "list" then
	create_session (env ("MKC_DIR"), env ("MKC_NAME"), 48000)
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.type == ptype and p.name == "MurkCoil" then out ("FOUND", p.unique_id, p.path) end
	end
	close_session ()
	return
end

-- The plug-in's host-visible parameters, whatever the format exposes them as.
local function parameters (proc)
	local list = {}
	if ptype == ARDOUR.PluginType.LV2 then
		-- JUCE's LV2 parameters are patch:writable properties, keyed by URID.
		local au = proc:to_insert ():to_automatable ()
		for id = 1, 4096 do
			local c = au:automation_control (Evoral.Parameter (PROPERTY_AUTOMATION, 0, id), false)
			if not c:isnil () then
				local d = c:desc ()
				list[#list + 1] = { name = d.label, lower = d.lower, upper = d.upper, normal = d.normal,
					get = function () return c:get_value () end,
					set = function (v) c:set_value (v, PBD.GroupControlDisposition.NoGroup) end }
			end
		end
	else
		local plug = proc:to_insert ():plugin (0)
		local n = 0
		for i = 0, plug:parameter_count () - 1 do
			if plug:parameter_is_input (i) and plug:parameter_is_control (i) then
				local _, pd = plug:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
				local which = n
				list[#list + 1] = { name = plug:parameter_label (i), lower = pd[2].lower, upper = pd[2].upper, normal = pd[2].normal,
					get = function () return (ARDOUR.LuaAPI.get_processor_param (proc, which, true)) end,
					set = function (v) ARDOUR.LuaAPI.set_processor_param (proc, which, v) end }
				n = n + 1
			end
		end
	end
	return list
end

local function report (tag, params)
	for i, p in ipairs (params) do
		out (tag, i - 1, p.name, p.lower, p.upper, p.normal, (p.get ()))
	end
end

local function luaproc_shm (route, n)
	return route:nth_plugin (n):to_insert ():plugin (0):to_luaproc ():shmem ()
end
local function feeder_shm (route) return luaproc_shm (route, 0) end
local function recorder_shm (route) return luaproc_shm (route, 2) end

-- Polls until ready () holds, for at most secs seconds.
local function wait_until (ready, secs, what)
	for _ = 1, secs * 100 do
		if ready () then return end
		ARDOUR.LuaAPI.usleep (10000)
	end
	die (what .. " within " .. secs .. " s")
end

-- Polls the feeder's run counter: the engine has processed at least n more frames.
local function wait_frames (shm, n)
	local start = shm:atomic_get_int (1)
	for _ = 1, 1000 do
		if shm:atomic_get_int (1) - start >= n then return end
		ARDOUR.LuaAPI.usleep (10000)
	end
	die ("engine did not process audio within 10 s")
end

local function find_route ()
	local r = Session:route_by_name ("MurkCoil")
	if r:isnil () then die ("track missing after reload") end
	return r
end

if mode == "create" then
	if create_session (env ("MKC_DIR"), env ("MKC_NAME"), 48000) == nil then die ("cannot create session") end
	local tl = Session:new_audio_track (2, 2, nil, 1, "MurkCoil", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	local route = tl:front ()
	out ("TRACK", route:n_inputs ():n_audio (), route:n_outputs ():n_audio ())

	local feeder = ARDOUR.LuaAPI.new_luaproc (Session, "MurkCoil Test Feeder")
	if feeder:isnil () then die ("feeder script not found") end
	local recorder = ARDOUR.LuaAPI.new_luaproc (Session, "MurkCoil Test Recorder")
	if recorder:isnil () then die ("recorder script not found") end
	local proc = ARDOUR.LuaAPI.new_plugin (Session, env ("MKC_ID"), ptype, "")
	if proc:isnil () then die ("MurkCoil not found by " .. env ("MKC_ID")) end
	if route:add_processor_by_index (feeder, 0, nil, true) ~= 0 or route:add_processor_by_index (proc, 1, nil, true) ~= 0
		or route:add_processor_by_index (recorder, 2, nil, true) ~= 0 then
		die ("cannot insert the processors")
	end
	out ("PLUGIN", proc:name (), proc:to_insert ():plugin (0):maker ())

	local params = parameters (proc)
	report ("DEFAULT", params)
	-- What Ardour's controls read once the plug-in has run a while, untouched.
	wait_frames (feeder_shm (route), 8192)
	report ("CURRENT", params)

	local wanted = {}
	for k, v in string.gmatch (env ("MKC_SET"), "([^=,]+)=([^,]+)") do wanted[k] = tonumber (v) end
	for _, p in ipairs (params) do
		if wanted[p.name] ~= nil then p.set (wanted[p.name]) end
	end
	-- Let the new values reach the plug-in through a few process cycles.
	wait_frames (feeder_shm (route), 8192)
	report ("SET", params)

	if Session:save_state ("", false, false, false, false, false) ~= 0 then die ("save failed") end
	close_session ()
	return
end

if mode == "reload" then
	if load_session (env ("MKC_DIR"), env ("MKC_NAME")) == nil then die ("cannot load session") end
	local route = find_route ()
	local proc = route:nth_plugin (1)
	if proc:isnil () or proc:name () ~= "MurkCoil" then die ("MurkCoil missing after reload") end
	local params = parameters (proc)
	report ("RELOADED", params)

	-- Hand the feeder its samples.
	local shm = feeder_shm (route)
	local frames = tonumber (env ("MKC_FRAMES"))
	local f = io.open (env ("MKC_INPUT"), "rb")
	local raw = f:read ("a")
	f:close ()
	if #raw ~= frames * 8 then die ("input size") end
	local a = shm:to_float (4):array ()
	for i = 0, 2 * frames - 1 do
		a[i + 1] = string.unpack ("<f", raw, 4 * i + 1)
	end
	shm:atomic_set_int (0, frames)

	if env ("MKC_EXPORT") ~= "" then
		local e = Session:simple_export ()
		e:set_folder (env ("MKC_EXPORT"))
		e:set_range (0, frames)
		if not e:set_preset (env ("MKC_PRESET")) then die ("export preset not found") end
		if not e:check_outputs () then die ("no export outputs") end
		if not e:run_export () then die ("export failed") end
		out ("EXPORTED", frames, shm:atomic_get_int (2))
	else
		-- Play the input once from frame 0 in real time; the recorder keeps
		-- what leaves MurkCoil.
		local rec = recorder_shm (route)
		local TRS = ARDOUR.TransportRequestSource.TRS_UI
		Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, TRS)
		wait_until (function () return not Session:transport_rolling () and Session:transport_sample () == 0 end,
			10, "transport not stopped at 0")
		rec:atomic_set_int (0, frames)
		Session:request_roll (TRS)
		wait_until (function () return rec:atomic_get_int (1) >= frames end,
			frames // 48000 + 60, "recorder did not get " .. frames .. " frames")
		Session:request_stop (false, false, TRS)
		wait_until (function () return not Session:transport_rolling () end, 10, "transport did not stop")

		local data = rec:to_float (4):array ()
		local chunks = {}
		for i = 1, 2 * frames do chunks[i] = string.pack ("<f", data[i]) end
		local f = io.open (env ("MKC_RECORD"), "wb")
		f:write (table.concat (chunks))
		f:close ()
		out ("RECORDED", frames, shm:atomic_get_int (2), rec:atomic_get_int (1), rec:atomic_get_int (2), rec:atomic_get_int (3))
	end

	-- Saved again, the state now comes from the reloaded plug-in itself.
	if Session:save_state ("reloaded", false, false, false, false, false) ~= 0 then die ("save failed") end
	close_session ()
	return
end

die ("unknown MKC_MODE " .. mode)
