-- Drives a headless Ardour session for the MurkCoil round trip; run by
-- ardour_roundtrip.py through ardour7-lua, configured from the environment:
--   MKC_MODE    list | create | reload
--   MKC_DIR, MKC_NAME   session folder and name
--   MKC_TYPE    LV2 | VST3 | LXVST;  MKC_ID  the plug-in's URI / unique id
--   MKC_SET     "time=3000,tone=-20,...": values in the units Ardour shows
--   MKC_PRESET_LABEL   a factory preset loaded after insert (then MKC_SET)
--   MKC_AUTOMATE "tone=45": a lane holding that value, played back on reload
--   MKC_INPUT, MKC_FRAMES   interleaved stereo float32 file for the feeder
--   MKC_RECORD  raw float32 file for what the recorder after MurkCoil caught
--   MKC_EXPORT  export folder instead (MKC_PRESET  export preset id)
-- Every result is printed as a line starting with "MKC ".

local function env (k) return os.getenv (k) or "" end
local function out (...) print ("MKC " .. table.concat ({...}, "|")) end
local function die (msg) out ("ERROR", msg) close_session () os.exit (1) end

local mode = env ("MKC_MODE")
local ptype = ({ LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3, LXVST = ARDOUR.PluginType.LXVST })[env ("MKC_TYPE")]

AudioEngine:set_backend ("None (Dummy)", "", "")

if mode == "list" then
	create_session (env ("MKC_DIR"), env ("MKC_NAME"), 48000)
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.type == ptype and p.name == "MurkCoil" then out ("FOUND", p.unique_id, p.path) end
	end
	close_session ()
	return
end

-- The plug-in's host-visible parameters: its control inputs, in the order
-- the host lists them (the port or parameter index is kept for automation).
local function parameters (proc)
	local list = {}
	local plug = proc:to_insert ():plugin (0)
	local n = 0
	for i = 0, plug:parameter_count () - 1 do
		if plug:parameter_is_input (i) and plug:parameter_is_control (i) then
			local _, pd = plug:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
			local which = n
			local labels = {}
			for k, v in pairs (ARDOUR.LuaAPI.desc_scale_points (pd[2])) do labels[#labels + 1] = ("%g"):format (v) .. "=" .. k end
			table.sort (labels)
			list[#list + 1] = { name = plug:parameter_label (i), lower = pd[2].lower, upper = pd[2].upper, normal = pd[2].normal,
				toggled = pd[2].toggled, integer = pd[2].integer_step, labels = table.concat (labels, " "),
				index = which, param = i,
				get = function () return (ARDOUR.LuaAPI.get_processor_param (proc, which, true)) end,
				set = function (v) ARDOUR.LuaAPI.set_processor_param (proc, which, v) end }
			n = n + 1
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
	for i, p in ipairs (params) do
		out ("DESCRIBED", i - 1, p.name, tostring (p.toggled), tostring (p.integer), p.labels)
	end
	-- What Ardour's controls read once the plug-in has run a while, untouched.
	wait_frames (feeder_shm (route), 8192)
	report ("CURRENT", params)

	if env ("MKC_PRESET_LABEL") ~= "" then
		local plug = proc:to_insert ():plugin (0)
		local ps = plug:preset_by_label (env ("MKC_PRESET_LABEL"))
		if not (ps and ps.valid) then die ("no preset " .. env ("MKC_PRESET_LABEL")) end
		if not plug:load_preset (ps) then die ("preset not loaded") end
		wait_frames (feeder_shm (route), 8192)
		report ("PRESET", params)
	end

	local wanted = {}
	for k, v in string.gmatch (env ("MKC_SET"), "([^=,]+)=([^,]+)") do wanted[k] = tonumber (v) end
	for _, p in ipairs (params) do
		if wanted[p.name] ~= nil then p.set (wanted[p.name]) end
	end
	-- Let the new values reach the plug-in through a few process cycles.
	wait_frames (feeder_shm (route), 8192)
	report ("SET", params)

	-- A lane with one value from the session's start, played back from now on.
	for k, v in string.gmatch (env ("MKC_AUTOMATE"), "([^=,]+)=([^,]+)") do
		for _, p in ipairs (params) do
			if p.name == k then
				local al, cl, _ = ARDOUR.LuaAPI.plugin_automation (proc, p.index)
				if al:isnil () then die ("no automation lane for " .. k) end
				cl:add (Temporal.timepos_t (0), tonumber (v), false, false)
				cl:add (Temporal.timepos_t (48000 * 600), tonumber (v), false, false)
				local ac = proc:to_insert ():to_automatable ():automation_control (
					Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, p.param), false)
				if ac:isnil () then die ("no automation control for " .. k) end
				ac:set_automation_state (ARDOUR.AutoState.Play)
				out ("AUTOMATED", k, al:size (), (al:eval (Temporal.timepos_t (24000))))
			end
		end
	end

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
		report ("PLAYED", params)
	end

	-- Saved again, the state now comes from the reloaded plug-in itself.
	if Session:save_state ("reloaded", false, false, false, false, false) ~= 0 then die ("save failed") end
	close_session ()
	return
end

die ("unknown MKC_MODE " .. mode)
