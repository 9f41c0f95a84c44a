#pragma once

// The processor's single view of the signal path: one sample frame at a time,
// double precision, in place.
class Effect
{
public:
    virtual void init (double sampleRate) = 0;
    virtual void process (double& left, double& right, int numChannels) = 0;

protected:
    // Held by value, never deleted through this interface.
    ~Effect() = default;
};
