ardour {
	["type"]    = "dsp",
	name        = "MurkCoil Test Feeder",
	category    = "Utility",
	license     = "MIT",
	author      = "QVF",
	description = "Plays the stereo samples handed to it through shared memory, locked to the transport"
}

-- shmem layout (32-bit slots): 0 frames loaded, 1 frames run since instantiation
-- (low 31 bits), 2 run count when frame 0 was played (-1 before), 3 reserved,
-- from 4: interleaved stereo float samples.
local HEADER = 4

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

-- Ardour may call dsp_init again (re-configuration after a load); allocating
-- again would move the memory under the session script writing to it.
local allocated = false

function dsp_init (rate)
	if allocated then return end
	allocated = true
	self:shmem ():allocate (HEADER + 2 * 48000 * 8)
	self:shmem ():clear ()
	self:shmem ():atomic_set_int (2, -1)
end

function dsp_run (ins, outs, n_samples)
	local shm = self:shmem ()
	local frames = shm:atomic_get_int (0)
	local run = shm:atomic_get_int (1)
	local data = shm:to_float (HEADER):array ()
	local rolling = Session:transport_rolling ()
	local pos = Session:transport_sample ()
	for c = 1, 2 do
		local o = outs[c]:array ()
		for s = 1, n_samples do
			local f = pos + s - 1
			if rolling and f >= 0 and f < frames then
				o[s] = data[1 + 2 * f + (c - 1)]
			else
				o[s] = 0
			end
		end
	end
	if rolling and frames > 0 and pos <= 0 and pos + n_samples > 0 and shm:atomic_get_int (2) < 0 then
		shm:atomic_set_int (2, run - pos)
	end
	shm:atomic_set_int (1, run + n_samples)
end
