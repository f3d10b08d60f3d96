package sample.lib;

/** A class on the launcher's class path, so that the sample game can show it was found. */
public final class Greeting {
    private Greeting() {}

    public static String text() {
        return "Hello from the sample library";
    }
}
