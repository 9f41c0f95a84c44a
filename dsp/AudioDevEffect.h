#pragma once
// PLACEHOLDER until the reverb lands: passes audio through unchanged.
class Effect
{
public:
    virtual void init (double sampleRate) = 0;
    virtual void process (double& left, double& right, int numChannels) = 0;
};

class QVFReverb
{
public:
    void setIsLeft (bool) {}
    void init (double) {}
    void process (double&) {}
};

class AudioDevEffect : public Effect
{
public:
    AudioDevEffect() { left.setIsLeft (true); right.setIsLeft (false); }
    void init (double sampleRate) override { left.init (sampleRate); right.init (sampleRate); }
    void process (double& l, double& r, int) override { left.process (l); right.process (r); }

    void setDecayTime (double) {}
    void setTone (double) {}
    void setMix (double) {}
    void setKick (double v) { kickHeld = v >= 0.5; }
    void setPreDelay (double) {}
    void setDirtMode (double) {}

    QVFReverb left;
    QVFReverb right;
    bool kickHeld = false;
};
