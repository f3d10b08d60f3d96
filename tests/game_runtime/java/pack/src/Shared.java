package src;

// The game pack's copy of a class that the class path holds too.
public class Shared {
    public static String origin() {
        return "game pack";
    }
}
