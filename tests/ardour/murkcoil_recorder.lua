ardour {
	["type"]    = "dsp",
	name        = "MurkCoil Test Recorder",
	category    = "Utility",
	license     = "MIT",
	author      = "QVF",
	description = "Records the stereo samples reaching it into shared memory, locked to the transport"
}

-- Takes the place of Ardour's export, which crashes ardour7-lua now and then.
-- shmem layout (32-bit slots): 0 frames to record (set by the session script),
-- 1 frames recorded, 2 first transport frame seen rolling (-1 before),
-- 3 cycles in which the transport jumped, from 4: interleaved stereo floats.
local HEADER = 4

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

-- As in the feeder: a second dsp_init must not move the memory.
local allocated = false
local next_pos = nil

function dsp_init (rate)
	if allocated then return end
	allocated = true
	self:shmem ():allocate (HEADER + 2 * 48000 * 8)
	self:shmem ():clear ()
	self:shmem ():atomic_set_int (2, -1)
end

function dsp_run (ins, outs, n_samples)
	for c = 1, 2 do
		if ins[c] ~= outs[c] then ARDOUR.DSP.copy_vector (outs[c]:offset (0), ins[c]:offset (0), n_samples) end
	end
	local shm = self:shmem ()
	local frames = shm:atomic_get_int (0)
	if frames <= 0 or not Session:transport_rolling () then
		next_pos = nil
		return
	end
	local pos = Session:transport_sample ()
	if shm:atomic_get_int (2) < 0 then shm:atomic_set_int (2, pos) end
	-- A gap or repeat would shift the recording against the input.
	if next_pos ~= nil and pos ~= next_pos then shm:atomic_set_int (3, shm:atomic_get_int (3) + 1) end
	next_pos = pos + n_samples
	local data = shm:to_float (HEADER):array ()
	local recorded = 0
	for c = 1, 2 do
		local i = ins[c]:array ()
		for s = 1, n_samples do
			local f = pos + s - 1
			if f >= 0 and f < frames then
				data[1 + 2 * f + (c - 1)] = i[s]
				recorded = recorded + 1
			end
		end
	end
	if recorded > 0 then shm:atomic_set_int (1, shm:atomic_get_int (1) + recorded // 2) end
end
