package src;

// The class path's copy of a class that the test game pack holds too.
public class Shared {
    public static String origin() {
        return "class path";
    }
}
