package src;

// A main frame whose constructor fails, as a broken game would.
public class Jframe {
    public Jframe(float launcherVersion) {
        throw new IllegalStateException("the main frame refuses version " + launcherVersion);
    }
}
